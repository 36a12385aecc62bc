// Test helper: a scenario run in a child process, so that what it sets (limits, signals, mounts) stays there, alone
// or on a small file system of its own that the scenario can fill.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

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
    const std::string text = skip.empty() ? "R" + scenario() : "S" + skip;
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
inline ChildRun onSmallDisk(const std::string& folder, std::size_t bytes, const std::function<std::string()>& scenario) {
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

}  // namespace korbalin::test
