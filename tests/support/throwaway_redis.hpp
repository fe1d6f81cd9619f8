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
//
// A second server may speak TLS (sharedTls): it has a throwaway authority of
// its own, made with the openssl program, whose certificate for it names
// "localhost" and 127.0.0.1, and it listens on 127.0.0.1 and 127.0.0.2 (a
// host its certificate does not name). It keeps a plain port for the
// readiness check, and for tests that set it up.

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

  // The process's TLS server, likewise.
  static ThrowawayRedis* sharedTls(std::string& whyNot) {
    static std::string reason;
    static std::unique_ptr<ThrowawayRedis> server = [] {
      auto s = std::unique_ptr<ThrowawayRedis>(new ThrowawayRedis);
      s->tls_ = true;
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

  // rediss://<host>:<TLS port>/<database>, of a TLS server.
  std::string tlsUrl(int database = 0, const std::string& host = "127.0.0.1") const {
    return "rediss://" + host + ":" + std::to_string(tlsPort_) + "/" + std::to_string(database);
  }
  int tlsPort() const { return tlsPort_; }
  // The authority that signed the TLS server's certificate.
  std::string caFile() const { return (dir_ / "ca.pem").string(); }
  // An authority that signed nothing of it.
  std::string otherCaFile() const { return (dir_ / "other-ca.pem").string(); }
  // A certificate (and its key) of the TLS server's authority for another
  // host alone ("elsewhere.example"), for a server to be switched to.
  std::string elsewhereCertFile() const { return (dir_ / "elsewhere.pem").string(); }
  std::string elsewhereKeyFile() const { return (dir_ / "elsewhere.key").string(); }
  std::string serverCertFile() const { return (dir_ / "server.pem").string(); }
  std::string serverKeyFile() const { return (dir_ / "server.key").string(); }

  // Kills the server as a crash would (everything it held is lost), keeps
  // the port closed for `down`, then starts an empty server on the same
  // port. False when it did not come back.
  bool restart(std::chrono::milliseconds down) {
    stopServer();
    std::this_thread::sleep_for(down);
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (spawnAndWait()) return true;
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
  static constexpr const char* kOpenSsl = "/usr/bin/openssl";

  void stopServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Starts redis-server in the foreground as a child; its output goes to
  // the directory's log. Returns the child's pid, or -1.
  pid_t spawn() const {
    // An option with its values, each an argument of its own.
    std::vector<std::vector<std::string>> options = {
        {"--port", std::to_string(port_)},
        tls_ ? std::vector<std::string>{"--bind", "127.0.0.1", "127.0.0.2"}
             : std::vector<std::string>{"--bind", "127.0.0.1"},
        // Nothing here needs to survive the process: no snapshots, no log.
        {"--save", ""},
        {"--appendonly", "no"},
        {"--dir", dir_.string()},
        {"--daemonize", "no"},
        {"--logfile", (dir_ / "server.log").string()},
    };
    if (tls_) {
      options.insert(options.end(), {{"--tls-port", std::to_string(tlsPort_)},
                                     {"--tls-cert-file", serverCertFile()},
                                     {"--tls-key-file", serverKeyFile()},
                                     {"--tls-ca-cert-file", caFile()},
                                     {"--tls-auth-clients", "no"}});
    }
    std::vector<std::string> args = {kServer};
    for (const auto& option : options) args.insert(args.end(), option.begin(), option.end());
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
    std::string dir = "'";
    dir += dir_.string();
    dir += "'";
    std::string status = "/proc/$pid/status";
    return "pid=$(cat " + dir +
           "/server.pid 2>/dev/null); if [ -n \"$pid\" ]; then kill -9 $pid 2>/dev/null; i=0; " +
           "while [ -e " + status + " ] && ! grep -q '^State:.*Z' " + status +
           " 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done; fi; rm -rf " + dir;
  }

  // Starts a server on the ports and waits until it answers; false when it
  // exited first (most likely a port was taken) or never answered.
  bool spawnAndWait() {
    pid_ = spawn();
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
      if (inlineCommand(port_, "PING") == "+PONG") return true;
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
    if (tls_) {
      if (std::string why = makeCertificates(); !why.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
        return why;
      }
    }
    // The port is free when chosen, and may be taken before the server binds
    // it: a few tries.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = freeLocalPort();
      do {
        tlsPort_ = tls_ ? freeLocalPort() : 0;
      } while (tls_ && tlsPort_ == port_);
      if (spawnAndWait()) {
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

  // Runs the openssl program in the directory, its output added to the
  // directory's log. True when it exits with 0.
  bool openSsl(std::vector<std::string> args) const {
    args.insert(args.begin(), kOpenSsl);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string log = (dir_ / "openssl.log").string();
    std::string dir = dir_.string();
    pid_t pid = ::fork();
    if (pid == 0) {
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execv(kOpenSsl, argv.data());
      ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Two authorities, a certificate of the first for this server and one of
  // it for another host. Empty on success, else why not.
  std::string makeCertificates() const {
    if (::access(kOpenSsl, X_OK) != 0) return std::string("no ") + kOpenSsl + " (package openssl)";
    std::ofstream(dir_ / "openssl.cnf") << "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = unused\n"
                                           "[authority]\nbasicConstraints = critical,CA:TRUE\n"
                                           "keyUsage = critical,keyCertSign,cRLSign\n"
                                           "subjectKeyIdentifier = hash\n"
                                           "[server]\nbasicConstraints = CA:FALSE\n"
                                           "keyUsage = critical,digitalSignature\n"
                                           "extendedKeyUsage = serverAuth\n"
                                           "subjectAltName = DNS:localhost,IP:127.0.0.1\n"
                                           "[elsewhere]\nbasicConstraints = CA:FALSE\n"
                                           "keyUsage = critical,digitalSignature\n"
                                           "extendedKeyUsage = serverAuth\n"
                                           "subjectAltName = DNS:elsewhere.example\n";
    const std::vector<std::string> newKey = {
        "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-config", "openssl.cnf"};
    auto authority = [&](const std::string& name, const std::string& subject) {
      std::vector<std::string> args = {"req",     "-x509",       "-extensions", "authority",
                                       "-days",   "3",           "-subj",       subject,
                                       "-keyout", name + ".key", "-out",        name + ".pem"};
      args.insert(args.end(), newKey.begin(), newKey.end());
      return openSsl(args);
    };
    auto signedFor = [&](const std::string& name, const std::string& subject, const std::string& section,
                         const std::string& serial) {
      std::vector<std::string> request = {"req",     "-new",        "-subj", subject,
                                          "-keyout", name + ".key", "-out",  name + ".csr"};
      request.insert(request.end(), newKey.begin(), newKey.end());
      return openSsl(request) && openSsl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey",
                                          "ca.key", "-set_serial", serial, "-days", "3", "-extfile",
                                          "openssl.cnf", "-extensions", section, "-out", name + ".pem"});
    };
    bool made = authority("ca", "/CN=quorlane test authority") &&
                authority("other-ca", "/CN=quorlane other authority") &&
                signedFor("server", "/CN=localhost", "server", "2") &&
                signedFor("elsewhere", "/CN=elsewhere.example", "elsewhere", "3");
    return made ? std::string{}
                : "openssl could not make the certificates: " + fileTail(dir_ / "openssl.log");
  }

  std::filesystem::path dir_;
  bool tls_ = false;
  int tlsPort_ = 0;
  int port_ = 0;
  pid_t pid_ = -1;
  Watchdog watchdog_;
};

}  // namespace quorlane::testing
