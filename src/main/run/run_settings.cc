/*
 * Derives from the settings whether a run needs instruction texts.
 */
#include "main/run/run_settings.h"

namespace qelt {

bool shows_insn_texts(const run_settings& settings) {
  return settings.json || settings.report.listing;
}

}  // namespace qelt
