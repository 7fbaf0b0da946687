#include "analysis/trips/loop_trace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <utility>

#include "core/fmt.h"

namespace qelt::test {

namespace {

// The 64-bit register and the width of a byte or word register's name
// ("sil": rsi, 1; "dx": rdx, 2; "r8w": r8, 2); absent for other names.
std::optional<std::pair<std::string, unsigned>> register_part(const std::string& name) {
  if (name.size() >= 3 && name[0] == 'r' && std::isdigit(static_cast<unsigned char>(name[1]))) {
    const char last = name.back();
    if (last == 'b' || last == 'w') return std::pair(name.substr(0, name.size() - 1), last == 'b' ? 1u : 2u);
    return std::nullopt;
  }
  for (const char* x : {"a", "b", "c", "d"}) {
    if (name == std::string(x) + "l") return std::pair("r" + std::string(x) + "x", 1u);
    if (name == std::string(x) + "x") return std::pair("r" + std::string(x) + "x", 2u);
  }
  for (const char* x : {"si", "di", "bp", "sp"}) {
    if (name == std::string(x) + "l") return std::pair("r" + std::string(x), 1u);
    if (name == x) return std::pair("r" + std::string(x), 2u);
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> entry_regs::get(const std::string& name) const {
  for (const auto& [n, v] : values)
    if (n == name) return v;
  if (const auto part = register_part(name))
    if (const std::optional<uint64_t> whole = get(part->first))
      return *whole & ((uint64_t{1} << (8 * part->second)) - 1);
  return std::nullopt;
}

namespace {

// One stopped child and its breakpoints (the original byte under each int3).
struct child {
  pid_t pid = -1;
  std::map<uint64_t, uint8_t> saved;

  std::optional<uint64_t> peek(uint64_t addr) const {
    errno = 0;
    const long w = ptrace(PTRACE_PEEKDATA, pid, addr, nullptr);
    if (errno != 0) return std::nullopt;
    return uint64_t(w);
  }
  bool poke_byte(uint64_t addr, uint8_t b) const {
    const std::optional<uint64_t> w = peek(addr);
    if (!w) return false;
    const uint64_t nw = (*w & ~uint64_t{0xff}) | b;
    return ptrace(PTRACE_POKEDATA, pid, addr, nw) == 0;
  }
  bool arm(uint64_t addr) {
    if (!saved.count(addr)) {
      const std::optional<uint64_t> w = peek(addr);
      if (!w) return false;
      saved[addr] = uint8_t(*w & 0xff);
    }
    return poke_byte(addr, 0xcc);
  }
  bool disarm(uint64_t addr) const {
    auto it = saved.find(addr);
    return it != saved.end() && poke_byte(addr, it->second);
  }
  // Waits for the next stop; the signal that stopped it, or -1 when the
  // child ended.
  int wait_stop() const {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (!WIFSTOPPED(status)) return -1;
    return WSTOPSIG(status);
  }
  ~child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

entry_regs regs_of(const user_regs_struct& r) {
  return {{{"rax", r.rax}, {"rbx", r.rbx}, {"rcx", r.rcx}, {"rdx", r.rdx}, {"rsi", r.rsi},
           {"rdi", r.rdi}, {"rbp", r.rbp}, {"rsp", r.rsp}, {"r8", r.r8}, {"r9", r.r9},
           {"r10", r.r10}, {"r11", r.r11}, {"r12", r.r12}, {"r13", r.r13}, {"r14", r.r14},
           {"r15", r.r15}}};
}

}  // namespace

trace_result trace_loops(const trace_request& rq) {
  trace_result out;
  out.counts.resize(rq.loops.size());
  out.open.assign(rq.loops.size(), false);
  out.watched_hits.assign(rq.watch.size(), 0);
  if (rq.argv.empty()) {
    out.error = "no program";
    return out;
  }
  std::vector<char*> args;
  for (const std::string& a : rq.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  child c;
  c.pid = fork();
  if (c.pid < 0) {
    out.error = "fork failed";
    return out;
  }
  if (c.pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  if (c.wait_stop() != SIGTRAP) {
    out.error = "the program did not start";
    return out;
  }
  if (!c.arm(rq.entry)) {
    out.error = format("cannot set a breakpoint at {:#x}", rq.entry);
    return out;
  }
  auto resume = [&](int sig = 0) { return ptrace(PTRACE_CONT, c.pid, nullptr, sig) == 0; };
  user_regs_struct regs{};
  // Runs to the next breakpoint; its address, or absent when the child ended
  // or stopped otherwise (`out.error` says which).
  auto next_break = [&]() -> std::optional<uint64_t> {
    for (int sig = 0;;) {
      if (!resume(sig)) {
        out.error = "cannot resume";
        return std::nullopt;
      }
      const int stop = c.wait_stop();
      if (stop < 0) {
        out.error = "the program ended before the call returned";
        return std::nullopt;
      }
      if (stop != SIGTRAP) {
        if (stop == SIGSEGV || stop == SIGBUS || stop == SIGILL || stop == SIGFPE) {
          out.error = format("the program stopped with signal {}", stop);
          return std::nullopt;
        }
        sig = stop;
        continue;
      }
      ptrace(PTRACE_GETREGS, c.pid, nullptr, &regs);
      const uint64_t at = regs.rip - 1;
      if (!c.saved.count(at)) {
        out.error = format("unexpected trap at {:#x}", regs.rip);
        return std::nullopt;
      }
      regs.rip = at;
      ptrace(PTRACE_SETREGS, c.pid, nullptr, &regs);
      return at;
    }
  };
  // Executes the instruction under the breakpoint at `at` and re-arms it.
  auto step_over = [&](uint64_t at) {
    if (!c.disarm(at)) return false;
    if (ptrace(PTRACE_SINGLESTEP, c.pid, nullptr, nullptr) != 0) return false;
    if (c.wait_stop() != SIGTRAP) return false;
    return c.arm(at);
  };

  if (next_break() != rq.entry) {
    if (out.error.empty()) out.error = "the function was not entered";
    return out;
  }
  c.disarm(rq.entry);
  c.saved.erase(rq.entry);
  const memory_reader read = [&](uint64_t addr, unsigned width) -> std::optional<uint64_t> {
    if (width == 0 || width > 8) return std::nullopt;
    const std::optional<uint64_t> w = c.peek(addr);
    if (!w) return std::nullopt;
    return width == 8 ? *w : *w & ((uint64_t{1} << (8 * width)) - 1);
  };
  if (rq.at_entry) rq.at_entry(regs_of(regs), read);
  const std::optional<uint64_t> ret = c.peek(regs.rsp);
  if (!ret || !c.arm(*ret)) {
    out.error = "cannot watch the return";
    return out;
  }
  for (const traced_loop& l : rq.loops)
    if (!c.arm(l.head)) {
      out.error = format("cannot set a breakpoint at {:#x}", l.head);
      return out;
    }
  for (uint64_t w : rq.watch)
    if (!c.arm(w)) {
      out.error = format("cannot set a breakpoint at {:#x}", w);
      return out;
    }

  std::vector<bool> active(rq.loops.size(), false);
  std::vector<uint64_t> running(rq.loops.size(), 0);
  auto close = [&](size_t i) {
    out.counts[i].push_back(running[i]);
    active[i] = false;
  };
  for (uint64_t events = 0;; ++events) {
    const std::optional<uint64_t> at = next_break();
    if (!at) return out;
    if (*at == *ret) break;
    if (events >= rq.max_events) {
      out.capped = true;
      for (size_t i = 0; i < rq.loops.size(); ++i)
        if (active[i]) {
          close(i);
          out.open[i] = true;
        }
      return out;
    }
    for (size_t i = 0; i < rq.loops.size(); ++i) {
      const std::vector<uint64_t>& bl = rq.loops[i].blocks;
      if (active[i] && !std::binary_search(bl.begin(), bl.end(), *at)) close(i);
    }
    for (size_t i = 0; i < rq.loops.size(); ++i)
      if (rq.loops[i].head == *at) {
        if (!active[i]) {
          active[i] = true;
          running[i] = 0;
        }
        ++running[i];
      }
    for (size_t i = 0; i < rq.watch.size(); ++i)
      if (rq.watch[i] == *at) ++out.watched_hits[i];
    if (!step_over(*at)) {
      out.error = format("cannot step over {:#x}", *at);
      return out;
    }
  }
  for (size_t i = 0; i < rq.loops.size(); ++i)
    if (active[i]) close(i);
  return out;
}

}  // namespace qelt::test
