#include "support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace qelt::test {

namespace {

// Reads both pipes to their end, then waits for the child.
void collect(pid_t pid, int out_fd, int err_fd, run_result& r);

}  // namespace

bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

run_result run_qelt(const std::vector<std::string>& args, const run_limits& limits) {
  run_result r;
  std::vector<std::string> argv{QELT_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (const auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return r;
  const bool limit_memory = limits.memory != 0 && !sanitized_build();
  const unsigned wall_seconds = limits.wall_seconds != 0 ? limits.wall_seconds
                                : limits.cpu_seconds != 0
                                    ? std::max(20 * limits.cpu_seconds, 1800u)
                                    : 0;
  // The child's mask is made here: the child only sets it.
  cpu_set_t mask;
  CPU_ZERO(&mask);
  bool narrow = false;
  if (limits.cpus != 0) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
      r.err = std::string("sched_getaffinity failed: ") + std::strerror(errno);
      return r;
    }
    unsigned taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < limits.cpus; ++c)
      if (CPU_ISSET(c, &allowed)) {
        CPU_SET(c, &mask);
        ++taken;
      }
    narrow = true;
  }
  // The environment is made here too.
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const std::string& e : limits.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* in_path = limits.stdin_path.empty() ? "/dev/null" : limits.stdin_path.c_str();
  pid_t pid = fork();
  if (pid == 0) {
    // The child: only async-signal-safe calls until exec.
    int in = open(in_path, O_RDONLY);
    if (in >= 0) dup2(in, 0);
    dup2(out_pipe[1], 1);
    if (!limits.stderr_path.empty()) {
      int err = open(limits.stderr_path.c_str(), O_WRONLY);
      if (err >= 0) dup2(err, 2);
    } else {
      dup2(err_pipe[1], 2);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (limit_memory) {
      rlimit lim{limits.memory, limits.memory};
      setrlimit(RLIMIT_AS, &lim);
    }
    if (narrow && sched_setaffinity(0, sizeof mask, &mask) != 0) _exit(126);
    if (limits.cpu_seconds != 0) {
      rlimit cpu{limits.cpu_seconds, limits.cpu_seconds + 5};
      setrlimit(RLIMIT_CPU, &cpu);
    }
    if (wall_seconds != 0) alarm(wall_seconds);
    execve(cargs[0], cargs.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    r.err = std::string("fork failed: ") + std::strerror(errno);
    return r;
  }
  collect(pid, out_pipe[0], err_pipe[0], r);
  return r;
}

run_result run(const std::vector<std::string>& argv) {
  run_result r;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  posix_spawn_file_actions_addclose(&fa, err_pipe[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    r.err = std::string("spawn failed: ") + std::strerror(rc);
    return r;
  }
  collect(pid, out_pipe[0], err_pipe[0], r);
  return r;
}

namespace {

void collect(pid_t pid, int out_fd, int err_fd, run_result& r) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* dest[2] = {&r.out, &r.err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        dest[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st)) r.status = 128 + WTERMSIG(st);
}

}  // namespace

run_result run_qelt(const std::vector<std::string>& args) {
  std::vector<std::string> argv{QELT_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string fixture(const std::string& name) { return std::string(QELT_FIXTURE_DIR) + "/" + name; }

std::string source_path(const std::string& rel) { return std::string(QELT_SOURCE_DIR) + "/" + rel; }

std::string fresh_temp_dir(const std::string& prefix) {
  std::string dir = ::testing::TempDir() + prefix + "_XXXXXX";
  std::vector<char> buf(dir.begin(), dir.end());
  buf.push_back('\0');
  EXPECT_NE(::mkdtemp(buf.data()), nullptr) << dir;
  return buf.data();
}

}  // namespace qelt::test
