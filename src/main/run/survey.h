// The analysis behind the whole-binary overview, which reads of each function
// only its summary, its header fields and its findings: each function is
// decoded, analysed, costed and checked on one pool item, and its
// instructions are let go as soon as its regions' summaries are made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "analysis/region_analysis.h"
#include "binary/machine/cpu.h"
#include "binary/region/region.h"
#include "core/pool.h"
#include "main/run/func_plan.h"
#include "main/run/run_analyses.h"
#include "report/overview.h"

namespace qelt {

struct analysis_caches;
struct dwarf_reader;

// One region analysis per region, in region order, each with one cpu_result
// per CPU model (in order) that holds the region's findings, and with its
// summary made; the cost lists, the instruction lists, the ranges and the
// function's instructions, blocks, loops, spill slots and frame facts are
// gone. The function keeps its binary, names, section, range and available
// registers. `att` picks AT&T instruction text. `text_only` says the report
// is the text overview, which reads of a record only its summary and its
// function's place, demangled name and available registers: no label, raw
// name or findings (those are for JSON), so the records keep no more.
std::vector<region_analysis> analyse_survey(const analysis_caches& caches,
                                            std::span<const region> regions, bool att, std::span<const cpu_model* const> cpus,
                                            unsigned width = default_pool_width(),
                                            bool text_only = false);

// The rows of the text overview of one build: one per region, in region
// order, each made from the function's records as soon as its findings are
// counted; nothing else of a function stays past its pool item. Each row
// names its function through the function symbol of the region that names
// the decoded function (the names live in the binary's symbol table), so
// every region must lie in a function symbol, as the overview's all do; a
// region without one gets an empty name.
std::vector<overview_row> survey_rows(const analysis_caches& caches,
                                      std::span<const region> regions, bool att, std::span<const cpu_model* const> cpus,
                                      unsigned width = default_pool_width());

// What surveying any function of a run reads besides its build.
struct survey_setup {
  std::span<const cpu_model* const> cpus;
  cpu_phase_models models;  // of `cpus`
  bool att = false;
  // The instructions get the labels of their branch targets (decode_func):
  // comparing two builds reads them, one build's overview does not.
  bool labels = false;
};

survey_setup make_survey_setup(std::span<const cpu_model* const> cpus, bool att,
                               bool labels = false);

// Starts readying the DWARF of a binary (`dw`, its reader) for the workers (its address tables and
// subprogram index, made before any worker asks for them under the DWARF
// lock) on a thread of its own, so that it overlaps the planning that needs
// no DWARF; join the result before the workers start. Where no thread can be
// started the work is done before returning.
std::jthread prepare_dwarf_aside(const dwarf_reader& dw);

// Function i of `plan` decoded and analysed through the per-CPU phases on the
// calling thread: the whole records of the regions `mine` (regions_of), in
// that order, each with one cpu_result per CPU model.
std::vector<region_analysis> survey_func(const analysis_caches& caches, const func_plan& plan,
                                         size_t i,
                                         std::span<const region> regions,
                                         std::span<const uint32_t> mine,
                                         const survey_setup& setup);

// What the overview reads of an analysed function once its regions are
// summarised: its binary, names, place and available registers; with
// `text_only` the raw name is left out.
std::shared_ptr<const func> header_of(const func& f, bool text_only = false);

// Keeps the record's summary (made by the per-CPU phases) and lets go of its
// instructions, costs and loop counters; its function becomes `head`
// (header_of its function, shared by the function's records). With
// `text_only` the label and the CPU results (findings) go too: one record
// per function of the binary stays until the report, so what no text
// overview reads must not stay with it.
void keep_summary(region_analysis& ra, const std::shared_ptr<const func>& head,
                  bool text_only = false);

}  // namespace qelt
