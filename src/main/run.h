// The run of one qelt command, from the parsed command line to the exit
// status.
#pragma once

namespace qelt {

// Returns the exit status, or ends the process itself (fail, flush_and_exit).
int run_command(int argc, char** argv);

}  // namespace qelt
