#include <new>
#include <stdexcept>

#include "main/run/exit.h"
#include "main/memory_policy.h"
#include "main/run.h"

int main(int argc, char** argv) {
  qelt::keep_freed_memory();
  // The new handler ends the run before a bad_alloc is thrown; what is left
  // are containers asked for more than they can ever hold.
  try {
    return qelt::run_command(argc, argv);
  } catch (const std::bad_alloc&) {
    qelt::out_of_memory();
  } catch (const std::length_error&) {
    qelt::out_of_memory();
  }
}
