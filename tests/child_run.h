// Test helper: a scenario run in a child process, so that what it sets (limits, signals, mounts) stays there, alone
// or on a small file system of its own that the scenario can fill.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace korbalin::test {

struct ChildRun {
  bool ran = false;    // false: the scenario was skipped and `report` says why
  std::string report;  // what the scenario returned (empty when all its checks held), or how the child died
};

// Runs `setUp`, then, when it returned no reason to skip, `scenario`, both in a
// forked child; each returns a text, empty for "all well".
inline ChildRun inChild(const std::function<std::string()>& scenario,
                        const std::function<std::string()>& setUp = nullptr) {
  int ends[2];
  if (::pipe(ends) != 0) return {true, std::string("no pipe: ") + std::strerror(errno)};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    const std::string skip = setUp ? setUp() : std::string();
    // The mark goes in front by insert: "R" + a returned string trips GCC 12's
    // -Wrestrict with a false overlap in some inlinings.
    std::string text = skip.empty() ? scenario() : skip;
    text.insert(text.begin(), skip.empty() ? 'R' : 'S');
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(ends[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return {true, "the child could not be run"};
  if (WIFSIGNALED(status)) return {true, "the child died of signal " + std::to_string(WTERMSIG(status))};
  if (text.empty()) return {true, "the child said nothing"};
  return {text[0] == 'R', text.substr(1)};
}

// In a child: a mount namespace of its own (a user namespace too where the
// process may not make one alone) with a tmpfs of `bytes` on `folder`, a
// folder the test made. Gone with the child; empty, or why it cannot be made.
inline std::string mountSmallDisk(const std::string& folder, std::size_t bytes) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("cannot make a mount namespace: ") + std::strerror(errno);
    }
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  // Nothing mounted here reaches the rest of the machine.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make the mounts private: ") + std::strerror(errno);
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("korbalin-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return "cannot mount a tmpfs on " + folder + ": " + std::strerror(errno);
  }
  return {};
}

// Runs `scenario` in a child with a tmpfs of `bytes` mounted on `folder`.
inline ChildRun onSmallDisk(const std::string& folder, std::size_t bytes,
                            const std::function<std::string()>& scenario) {
  return inChild(scenario, [&] { return mountSmallDisk(folder, bytes); });
}

// Fills the file system under `folder` with a file of that name until no byte
// more fits; false when it never filled.
inline bool fillDisk(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string block(4096, 'x');
  bool full = false;
  for (int i = 0; i < (1 << 20) && !full; ++i) {
    if (::write(fd, block.data(), block.size()) < 0) full = errno == ENOSPC;
  }
  // The last bytes: a partly written block leaves less than a block free.
  while (full && ::write(fd, block.data(), 1) == 1) {
  }
  ::close(fd);
  return full;
}

struct ProgramRun {
  int status = -1;  // the exit status; -1 when a signal ended the program (or it could not start)
  int signal = 0;   // the signal that ended it
  std::string err;  // what it wrote on standard error
};

// Runs a program (words[0] its path) with standard input /dev/null, standard
// output the descriptor `out` and SIGPIPE at its default action, as a shell
// leaves it; standard error is caught.
inline ProgramRun runProgram(std::vector<std::string> words, int out) {
  ProgramRun run;
  int err[2];
  if (::pipe(err) != 0) return run;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&files, err[0]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  ::close(err[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) run.err.append(buffer, static_cast<std::size_t>(n));
  ::close(err[0]);
  int raw = 0;
  if (spawned != 0 || ::waitpid(pid, &raw, 0) != pid) return run;
  if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) run.signal = WTERMSIG(raw);
  return run;
}

// Runs a program whose standard output is a pipe that its reader has already
// closed, as `program | true` leaves it.
inline ProgramRun runIntoClosedPipe(std::vector<std::string> words) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  ::close(ends[0]);
  ProgramRun run = runProgram(std::move(words), ends[1]);
  ::close(ends[1]);
  return run;
}

}  // namespace korbalin::test
