#pragma once
// The real executable started as a child process in a directory of its own,
// for the tests that treat the server as an operator would: start it, kill
// it, start it again on the same data.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {

namespace fs = std::filesystem;

inline unsigned short freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// `env` with the registration limits lifted: for the tests whose crowd of
// accounts signs up at once from one address, which those limits stop.
inline std::vector<std::pair<std::string, std::string>> unlimitedRegistrations(
    std::vector<std::pair<std::string, std::string>> env = {}) {
  env.emplace_back("QUORLANE_REGISTRATIONS_PER_MINUTE_PER_ADDRESS", "0");
  env.emplace_back("QUORLANE_REGISTRATIONS_PER_MINUTE", "0");
  return env;
}

// The server process with its standard error captured in a file. Without a
// data directory it uses the default one, "data" beside its executable.
class ServerProcess {
 public:
  // `env` adds variables to the server's environment (the admin password).
  explicit ServerProcess(const std::string& listen, std::optional<fs::path> dataDir = std::nullopt,
                         std::vector<std::pair<std::string, std::string>> env = {}) {
    fs::copy_file(QUORLANE_SERVER_BIN, dir() / "quorlane-server", fs::copy_options::overwrite_existing);
    log_ = dir() / "stderr.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      ::setenv("QUORLANE_LISTEN", listen.c_str(), 1);
      ::unsetenv("QUORLANE_ADMIN_PASSWORD");
      if (dataDir) {
        ::setenv("QUORLANE_DATA_DIR", dataDir->c_str(), 1);
      } else {
        ::unsetenv("QUORLANE_DATA_DIR");
      }
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      std::string bin = (dir() / "quorlane-server").string();
      ::execl(bin.c_str(), bin.c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~ServerProcess() { kill(); }
  const fs::path& dir() const { return dir_.path(); }
  pid_t pid() const { return pid_; }
  // Ends the process at once, as a crash or a power cut would.
  void kill() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      exited_ = true;
    }
  }
  // The exit status, or -1 if still running after `wait`.
  int waitExit(std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  std::string log() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool waitForLog(const std::string& text, std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  TempDir dir_{"quorlane-e2e"};
  fs::path log_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// The start-up lines are logged just before the port is bound: retry the
// connection for a while.
inline std::unique_ptr<WsClient> connectWhenReady(unsigned short port) {
  for (int i = 0; i < 100; ++i) {
    try {
      return std::make_unique<WsClient>("127.0.0.1", port);
    } catch (...) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ADD_FAILURE() << "the server did not accept a connection";
  return nullptr;
}

}  // namespace quorlane::testing
