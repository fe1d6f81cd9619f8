#pragma once
// A Redis server of the test process's own: started at first use in a
// temporary directory, on a free port of 127.0.0.1, with no persistence;
// stopped and its directory removed when the process ends - also when it is
// killed or crashes, by a watchdog that outlives it. Tests that need their
// own key space take a database number of their own (url(n)).
//
// Where there is no server to start (no redis-server) the caller skips with
// the reason rather than failing. The readiness check speaks Redis's inline
// protocol over a plain socket, so this header needs no client library.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/watchdog.hpp"

namespace quorlane::testing {

class ThrowawayRedis {
 public:
  // The process's server, started at the first call. Null when it cannot
  // start, with the reason in `whyNot`.
  static ThrowawayRedis* shared(std::string& whyNot) {
    static std::string reason;
    static std::unique_ptr<ThrowawayRedis> server = [] {
      auto s = std::unique_ptr<ThrowawayRedis>(new ThrowawayRedis);
      reason = s->start();
      if (!reason.empty()) s.reset();
      return s;
    }();
    whyNot = reason;
    return server.get();
  }

  ~ThrowawayRedis() {
    stopServer();
    if (watchdog_.running()) {
      // The server is gone already; the watchdog removes the directory.
      watchdog_.release();
      return;
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  ThrowawayRedis(const ThrowawayRedis&) = delete;
  ThrowawayRedis& operator=(const ThrowawayRedis&) = delete;

  // redis://127.0.0.1:<port>/<database> (Redis has 16 databases, 0 to 15).
  std::string url(int database = 0) const {
    return "redis://127.0.0.1:" + std::to_string(port_) + "/" + std::to_string(database);
  }
  int port() const { return port_; }

  // Kills the server as a crash would (everything it held is lost), keeps
  // the port closed for `down`, then starts an empty server on the same
  // port. False when it did not come back.
  bool restart(std::chrono::milliseconds down) {
    stopServer();
    std::this_thread::sleep_for(down);
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (spawnAndWait(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Stops the server as a hung host would (SIGSTOP): its connections stay
  // open and nothing answers on them, until the pause is resumed or goes out
  // of scope (so a failed test leaves no stopped server to the next one).
  class Pause {
   public:
    explicit Pause(pid_t pid) : pid_(pid) {
      if (pid_ > 0) ::kill(pid_, SIGSTOP);
    }
    ~Pause() { resume(); }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
    void resume() {
      if (pid_ > 0) ::kill(pid_, SIGCONT);
      pid_ = -1;
    }

   private:
    pid_t pid_;
  };
  [[nodiscard]] std::unique_ptr<Pause> pause() const { return std::make_unique<Pause>(pid_); }

  // A port of 127.0.0.1 that was free a moment ago.
  static int freeLocalPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
  }

  // Sends one inline command to 127.0.0.1:`port` and returns the first line
  // of the answer ("" when nothing answers within the time-out).
  static std::string inlineCommand(int port, const std::string& command,
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(500)) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      std::string line = command + "\r\n";
      if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        char buf[256];
        while (answer.find("\r\n") == std::string::npos) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
          if (left.count() <= 0) break;
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
          ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          if (n <= 0) break;
          answer.append(buf, static_cast<size_t>(n));
        }
      }
    }
    ::close(fd);
    auto end = answer.find("\r\n");
    return end == std::string::npos ? std::string{} : answer.substr(0, end);
  }

 private:
  ThrowawayRedis() = default;

  static constexpr const char* kServer = "/usr/bin/redis-server";

  void stopServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Starts redis-server in the foreground as a child; its output goes to
  // the directory's log. Returns the child's pid, or -1.
  pid_t spawn(int port) const {
    const std::pair<const char*, std::string> options[] = {
        {"--port", std::to_string(port)},
        {"--bind", "127.0.0.1"},
        // Nothing here needs to survive the process: no snapshots, no log.
        {"--save", ""},
        {"--appendonly", "no"},
        {"--dir", dir_.string()},
        {"--daemonize", "no"},
        {"--logfile", (dir_ / "server.log").string()},
    };
    std::vector<std::string> args = {kServer};
    for (const auto& [name, value] : options) {
      args.emplace_back(name);
      args.push_back(value);
    }
    // Everything the child needs is made before the fork: a forked copy of
    // a threaded process should not allocate.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(kServer, argv.data());
      ::_exit(127);
    }
    return pid;
  }

  // Run by the watchdog: kills the server if still there and removes its
  // directory. The pid is read from the directory when the script runs, as
  // a restart changes it. A killed server whose parent died too may linger
  // as a zombie: dead is dead, whether reaped or not.
  std::string cleanupScript() const {
    std::string dir = "'" + dir_.string() + "'";
    std::string status = "/proc/$pid/status";
    return "pid=$(cat " + dir +
           "/server.pid 2>/dev/null); if [ -n \"$pid\" ]; then kill -9 $pid 2>/dev/null; i=0; " +
           "while [ -e " + status + " ] && ! grep -q '^State:.*Z' " + status +
           " 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done; fi; rm -rf " + dir;
  }

  // Starts a server on `port` and waits until it answers; false when it
  // exited first (most likely the port was taken) or never answered.
  bool spawnAndWait(int port) {
    pid_ = spawn(port);
    if (pid_ < 0) return false;
    {
      std::ofstream pidFile(dir_ / "server.pid", std::ios::trunc);
      pidFile << pid_;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (inlineCommand(port, "PING") == "+PONG") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stopServer();
    return false;
  }

  // Empty on success, else why the server did not start.
  std::string start() {
    if (::access(kServer, X_OK) != 0) return std::string("no ") + kServer + " (package redis-server)";
    std::string pattern = (std::filesystem::temp_directory_path() / "quorlane-redis-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return "cannot make a temporary directory";
    dir_ = pattern;
    // The port is free when chosen, and may be taken before the server binds
    // it: a few tries.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = freeLocalPort();
      if (spawnAndWait(port_)) {
        watchdog_.start(cleanupScript());
        return {};
      }
    }
    std::string why = "redis-server did not start: " + fileTail(dir_ / "server.log");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
    return why;
  }

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  Watchdog watchdog_;
};

}  // namespace quorlane::testing
