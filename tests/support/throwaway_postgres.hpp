#pragma once
// A PostgreSQL server of the test process's own: made with initdb in a
// temporary directory at first use, listening on a free port of 127.0.0.1
// (and a socket in that directory), stopped and removed when the process
// ends - also when it is killed or crashes, by a watchdog that outlives it.
// Each test asks it for a database of its own.
//
// PostgreSQL refuses to run as root, and the tests run as root in CI: then
// its programs run as the "postgres" system user that Debian's package
// creates. Where there is no server to start (no binaries, no such user)
// the caller skips with the reason rather than failing.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "db/pg_connection.hpp"
#include "support/temp_dir.hpp"
#include "support/watchdog.hpp"

namespace quorlane::testing {

class ThrowawayPostgres {
 public:
  // The process's server, started at the first call. Null when it cannot
  // start, with the reason in `whyNot`.
  static ThrowawayPostgres* shared(std::string& whyNot) {
    static std::string reason;
    static std::unique_ptr<ThrowawayPostgres> server = [] {
      auto s = std::unique_ptr<ThrowawayPostgres>(new ThrowawayPostgres);
      reason = s->start();
      if (!reason.empty()) s.reset();
      return s;
    }();
    whyNot = reason;
    return server.get();
  }

  ~ThrowawayPostgres() {
    if (watchdog_.running()) {
      // The watchdog stops the server and removes the directory.
      watchdog_.release();
      if (dir_) dir_->release();
      return;
    }
    if (started_) run(stopCommand());
  }
  ThrowawayPostgres(const ThrowawayPostgres&) = delete;
  ThrowawayPostgres& operator=(const ThrowawayPostgres&) = delete;

  static constexpr const char* kPassword = "throwaway-Pa55";

  // The URL of `database`, password included.
  std::string url(const std::string& database) const {
    return "postgresql://postgres:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(port_) + "/" +
           database;
  }
  unsigned short port() const { return port_; }

  // A port of 127.0.0.1 that was free a moment ago.
  static unsigned short freeLocalPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    unsigned short port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
  }

  // The URL of a new, empty database; fails the test and returns "" when it
  // cannot be made.
  std::string freshDatabase() {
    std::string name = "quorlane_" + std::to_string(++databases_);
    auto admin = db::pg::Connection::open(url("postgres"));
    if (!admin.ok()) {
      ADD_FAILURE() << "cannot reach the throwaway server: " << admin.error().message;
      return {};
    }
    auto made = (*admin)->runScript(("CREATE DATABASE " + name).c_str());
    if (!made.ok()) {
      ADD_FAILURE() << "CREATE DATABASE " << name << ": " << made.error();
      return {};
    }
    return url(name);
  }

 private:
  ThrowawayPostgres() = default;

  // The binaries of the newest server version installed.
  static std::filesystem::path findBinaries() {
    std::filesystem::path best;
    int bestVersion = -1;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      auto bin = entry.path() / "bin";
      if (!std::filesystem::exists(bin / "initdb") || !std::filesystem::exists(bin / "pg_ctl")) continue;
      int version = std::atoi(entry.path().filename().c_str());
      if (version > bestVersion) {
        bestVersion = version;
        best = bin;
      }
    }
    return best;
  }

  // Runs a program of the server (as its user when this process is root),
  // its output added to the directory's log. True when it exits with 0.
  bool run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv;
    if (asUser_) argv = {"runuser", "-u", "postgres", "--"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string log = (dir() / "commands.log").string();
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
      cargv.push_back(nullptr);
      ::execvp(cargv[0], cargv.data());
      ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::vector<std::string> stopCommand() const {
    return {(bin_ / "pg_ctl").string(), "-D", (dir() / "data").string(), "-m", "immediate", "-w", "stop"};
  }

  // Run by the watchdog: stops the server and removes its directory.
  std::string cleanupScript() const {
    std::string script = asUser_ ? "runuser -u postgres -- " : "";
    for (const auto& arg : stopCommand()) script += "'" + arg + "' ";
    return script + ">/dev/null 2>&1; rm -rf '" + dir().string() + "'";
  }

  // Empty on success, else why the server did not start.
  std::string start() {
    bin_ = findBinaries();
    if (bin_.empty()) return "no PostgreSQL server binaries under /usr/lib/postgresql (package postgresql)";
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (uid == 0) {
      const passwd* user = ::getpwnam("postgres");
      if (user == nullptr) return "running as root and there is no postgres user to run the server as";
      asUser_ = true;
      uid = user->pw_uid;
      gid = user->pw_gid;
    }
    try {
      dir_.emplace("quorlane-pg");
    } catch (const std::exception& e) {
      return e.what();
    }
    auto pwfile = dir() / "password";
    std::ofstream(pwfile) << kPassword << "\n";
    if (::chown(dir().c_str(), uid, gid) != 0 || ::chown(pwfile.c_str(), uid, gid) != 0) {
      return "cannot hand " + dir().string() + " to the postgres user";
    }
    if (!run({(bin_ / "initdb").string(), "-D", (dir() / "data").string(), "-U", "postgres",
              "--auth-local=trust", "--auth-host=scram-sha-256", "--pwfile=" + pwfile.string(), "-E", "UTF8",
              "--locale=C", "--no-sync"})) {
      return "initdb failed: " + fileTail(dir() / "commands.log");
    }
    // The port is free when chosen, and may be taken before the server binds
    // it: a few tries.
    for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
      port_ = freeLocalPort();
      // fsync off: nothing here needs to survive a crash.
      std::string options =
          "-p " + std::to_string(port_) + " -k " + dir().string() + " -c listen_addresses=127.0.0.1 -F";
      started_ = run({(bin_ / "pg_ctl").string(), "-D", (dir() / "data").string(), "-l",
                      (dir() / "server.log").string(), "-w", "-t", "60", "-o", options, "start"});
    }
    if (!started_) return "the server did not start: " + fileTail(dir() / "commands.log");
    watchdog_.start(cleanupScript());
    return {};
  }

  const std::filesystem::path& dir() const { return dir_->path(); }

  std::filesystem::path bin_;
  // Where the cluster lives; the watchdog removes it once it runs.
  std::optional<TempDir> dir_;
  bool asUser_ = false;
  bool started_ = false;
  unsigned short port_ = 0;
  int databases_ = 0;
  Watchdog watchdog_;
};

}  // namespace quorlane::testing
