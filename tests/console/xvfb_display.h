// Test helper: a private Xvfb X server for the SDL console tests, started and stopped by the test process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace korbalin::test {

class XvfbDisplay {
 public:
  // Starts Xvfb on a display it picks itself (-displayfd), with one screen of
  // the given WIDTHxHEIGHTxDEPTH, and points DISPLAY and SDL at it. ok() is
  // false when Xvfb is missing or does not start.
  explicit XvfbDisplay(const char* screen = "1280x1024x24") {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The server goes with this process, even when a test aborts it.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(ready[0]);
      int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) {
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
      }
      std::string fd = std::to_string(ready[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    if (pid_ < 0) {
      close(ready[0]);
      return;
    }
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd wait = {ready[0], POLLIN, 0};
      if (poll(&wait, 1, 100) <= 0) continue;
      char c;
      if (read(ready[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    close(ready[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    setenv("DISPLAY", name_.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // Leak checks stay about this program: no GL driver, and D-Bus closed at SDL_Quit.
    setenv("SDL_RENDER_DRIVER", "software", 0);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
    setenv("SDL_SHUTDOWN_DBUS_ON_QUIT", "1", 0);
  }

  ~XvfbDisplay() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return !name_.empty(); }
  // In continuous integration (CI=true) the window tests must run: a missing
  // or failing Xvfb there is a failure, elsewhere a reason to skip them.
  static bool required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace korbalin::test
