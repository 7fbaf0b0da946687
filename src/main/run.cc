#include "main/run.h"

#include <cstdlib>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/flags/flag.h"
#include "binary/object/binary.h"
#include "binary/machine/cpu.h"
#include "core/absl_view.h"
#include "main/run/assume.h"
#include "main/run/builds.h"
#include "main/run/cover_warning.h"
#include "main/cpu_list.h"
#include "main/run/cpu_tables_aside.h"
#include "main/run/exit.h"
#include "main/run/build_caches.h"
#include "main/find_mode.h"
#include "main/flag_messages.h"
#include "main/flag_values.h"
#include "main/flagfiles.h"
#include "main/flags.h"
#include "main/list_mode.h"
#include "main/run/load_builds.h"
#include "main/memory_policy.h"
#include "core/pool.h"
#include "main/settings.h"
#include "main/run/streamed_report.h"
#include "main/usage.h"
#include "report/report.h"
#include "report/text.h"

namespace qelt {

int run_command(int argc, char** argv) {
  install_exit_handlers();
  install_usage();
  // Abseil would read a self-including flagfile for ever; like other bad
  // flags, this ends the run with status 1.
  if (std::optional<std::string> problem = flagfile_problem(argc, argv)) {
    warn(*problem);
    std::exit(1);
  }
  std::vector<char*> args = parse_command_line(argc, argv);
  // A word outside its flag's set is as bad a flag as one Abseil rejects.
  if (std::optional<std::string> problem = flag_value_problem()) {
    warn(*problem);
    std::exit(1);
  }
  std::vector<std::string> paths(args.begin() + 1, args.end());

  // --cpus needs no binary; positional arguments and other flags are ignored.
  if (absl::GetFlag(FLAGS_cpus)) {
    // Call site of the CPU listing (main/cpu_list.h).
    if (absl::Status s = print_cpu_list(llvm::outs()); !s.ok()) fail(s);
    return finish(0);
  }

  if (paths.empty() || paths.size() > 2) fail("expected one or two binaries (see --help)");
  // Standard input is read to its end by the first load: a second "-" would
  // only find it empty.
  if (paths.size() == 2 && paths[0] == "-" && paths[1] == "-")
    fail("-: standard input can be read only once (named for both builds)");

  run_settings settings = read_settings();
  if (settings.overview && paths.size() == 2) give_back_large_blocks();
  // The CPU models' tables unpack while the builds load, given a CPU to
  // spare; --list and --find use no model.
  std::jthread tables =
      absl::GetFlag(FLAGS_list) || !settings.finds.empty() || default_pool_width() < 2
          ? std::jthread()
          : unpack_cpu_tables_aside(cpu_names(settings.cpus));
  // Both builds load at once; the first file in order that does not load is
  // fatal.
  absl::StatusOr<std::vector<std::unique_ptr<binary>>> loaded = load_builds(paths);
  if (tables.joinable()) tables.join();
  // The message names the file, and may quote what it holds.
  if (!loaded.ok()) {
    if (loaded.status().code() == absl::StatusCode::kResourceExhausted) out_of_memory();
    fail(visible(from_absl(loaded.status().message())));
  }
  std::vector<std::unique_ptr<binary>> binaries = *std::move(loaded);
  // What no function symbol covers is seen only through address ranges.
  for (const std::unique_ptr<binary>& bin : binaries)
    if (std::optional<std::string> note = cover_warning(*bin)) warn(*note);

  apply_colour(settings);
  // What the run learns of each build as it reads it, kept beside it until
  // the run ends.
  const std::vector<std::unique_ptr<build_caches>> builds = caches_of(binaries);

  if (absl::GetFlag(FLAGS_list)) {
    // Call site of the --list mode (main/list_mode.h).
    return finish(run_list_mode(builds, settings.specs, llvm::outs()));
  }

  if (!settings.finds.empty()) run_find_mode(builds, settings, default_pool_width());

  // One model per --cpu name, in order, on build A's target; duplicates stay.
  std::vector<std::unique_ptr<cpu_model>> cpu_models;
  std::vector<const cpu_model*> cpus;
  for (const std::string& name : cpu_names(settings.cpus)) {
    absl::StatusOr<std::unique_ptr<cpu_model>> model = make_cpu(*binaries[0]->target, name);
    // The message quotes the name as given, which may hold any byte.
    if (!model.ok()) fail(visible(from_absl(model.status().message())));
    cpus.push_back(model->get());
    cpu_models.push_back(*std::move(model));
  }

  absl::StatusOr<std::vector<assumption>> assumptions =
      parse_assumptions(absl::GetFlag(FLAGS_assume));
  if (!assumptions.ok()) fail(assumptions.status());

  report_writer write = settings.json ? write_json_report : print_report;
  if (streams_report(binaries.size(), settings, *assumptions))
    flush_and_exit(write_streamed_report(llvm::outs(), builds[0]->analysis, settings, cpus, write,
                                         default_pool_width()));

  analysed_run run =
      analyse_run(builds, settings, cpus, *assumptions, default_pool_width());
  // With --region, nothing analysed (one build) or no pair (two builds) ends
  // with status 1: the text report is then left out, while a JSON document
  // is still written whole, with its empty list, for the script that reads it.
  if (run.status != 0 && !settings.json) return finish(run.status);

  const report_input input =
      report_input_of(run, cpus, settings, binaries.size() == 2, default_pool_width());
  write(llvm::outs(), input);
  flush_and_exit(run.status);
}

}  // namespace qelt
