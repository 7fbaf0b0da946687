/*
 * Makes each CPU model ahead of its use and discards it, ignoring failures, for the sake of the
 * tables left behind.
 */
#include "main/run/cpu_tables_aside.h"

#include <memory>
#include <utility>

#include "binary/machine/cpu.h"
#include "binary/machine/target.h"
#include "core/pool.h"
#include "llvm/TargetParser/Triple.h"

namespace qelt {

std::vector<std::string> cpu_names(const std::vector<std::string>& named) {
  return named.empty() ? std::vector<std::string>{"native"} : named;
}

std::jthread unpack_cpu_tables_aside(std::vector<std::string> names) {
  // The closure owns the names, because the thread may read them after this function has returned.
  auto work = [names = std::move(names)] {
    absl::StatusOr<std::unique_ptr<target>> t =
        make_target(llvm::Triple("x86_64-unknown-linux-gnu"), abi::sysv);
    if (!t.ok()) return;
    for (const std::string& name : names) (void)make_cpu(**t, name);
  };
  return start_aside(std::move(work));
}

}  // namespace qelt
