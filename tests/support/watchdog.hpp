#pragma once
// What the throwaway servers of the tests share: a watchdog that cleans up
// after the test process however it ends, and the tail of a log for the
// reason a server did not start.

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quorlane::testing {

// A shell in a session of its own that waits for the end of a pipe this
// process holds - closed on purpose or by the process's death - and then
// runs `script` (stop the server, remove its directory). Everything the
// child does before exec is safe in a forked copy of a threaded process.
class Watchdog {
 public:
  Watchdog() = default;
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { release(); }

  // False when no watchdog could be started (the caller cleans up itself).
  bool start(const std::string& script) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      ::dup2(fds[0], 0);
      ::execl("/bin/sh", "sh", "-c", ("cat >/dev/null; " + script).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    if (pid < 0) {
      ::close(fds[1]);
      return false;
    }
    pid_ = pid;
    lifeline_ = fds[1];
    return true;
  }
  bool running() const { return pid_ > 0; }
  // Lets the script run now and waits for it to finish.
  void release() {
    if (pid_ <= 0) return;
    ::close(lifeline_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int lifeline_ = -1;
};

// The last `bytes` of a file.
inline std::string fileTail(const std::filesystem::path& path, std::size_t bytes = 600) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  return s.size() > bytes ? s.substr(s.size() - bytes) : s;
}

}  // namespace quorlane::testing
