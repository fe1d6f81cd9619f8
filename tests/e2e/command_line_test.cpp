// The executable's command line and the start-up settings an operator sees
// first: --help, --version, a refused argument, the log level.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_process.hpp"
#include "support/http_client.hpp"

namespace quorlane::testing {
namespace {

namespace fs = std::filesystem;

// Runs the server executable as a child process and checks its exit status, output and log.
// runServer handles invocations that end by themselves: it sends both output streams to files,
// waits for the exit and returns them with the status. The log-level test needs a server that
// keeps running, so it uses ServerProcess on a free port instead. The text printed by --help
// serves as the reference for both the refusal messages and the settings found in the sources.
struct ProcessRun {
  // Stays -1 on a timeout, a value no exit or signal can produce.
  int status = -1;
  std::string out;
  std::string err;
};

std::string fileText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the executable with `args` to its end (it must end within 20 s).
ProcessRun runServer(const std::vector<std::string>& args) {
  TempDir tmp;
  const fs::path out = tmp.path() / "stdout";
  const fs::path err = tmp.path() / "stderr";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    std::vector<char*> argv{const_cast<char*>(QUORLANE_SERVER_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(QUORLANE_SERVER_BIN, argv.data());
    ::_exit(127);
  }
  ProcessRun r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "still running with these arguments";
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = fileText(out);
  r.err = fileText(err);
  return r;
}

TEST(CommandLine, HelpAndVersionAnswerAndAnythingElseIsRefused) {
  const ProcessRun help = runServer({"--help"});
  EXPECT_EQ(help.status, 0);
  // Searching backwards from position 0 can match only there, so this tests a prefix.
  EXPECT_EQ(help.out.rfind("Usage: quorlane-server [--help | --version]\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("QUORLANE_LISTEN"), std::string::npos);
  EXPECT_EQ(runServer({"-h"}).out, help.out);

  const ProcessRun version = runServer({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quorlane-server 0.2.0\n");

  struct Case {
    std::vector<std::string> args;
    std::string refused;
  };
  // The last case proves that a valid --help does not stop later arguments from being checked.
  for (const Case& c : {Case{{"--port=9"}, "--port=9"}, Case{{"serve"}, "serve"},
                        Case{{"--help", "--verbose"}, "--verbose"}}) {
    const ProcessRun r = runServer(c.args);
    EXPECT_EQ(r.status, 2) << c.refused;
    EXPECT_EQ(r.err, "quorlane-server: unknown argument \"" + c.refused + "\"\n\n" + help.out);
    EXPECT_EQ(r.out, "");
  }
}

// Every QUORLANE_ name the server's sources read is in the help, with its
// default, so a new setting cannot be left out of it.
TEST(CommandLine, HelpListsEverySettingTheServerReads) {
  const std::string help = runServer({"--help"}).out;
  const std::regex name("\"(QUORLANE_[A-Z0-9_]+)\"");
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(QUORLANE_SOURCE_DIR) / "src")) {
    if (!entry.is_regular_file()) continue;
    const std::string text = fileText(entry.path());
    // The iterators point into text, so it must stay a named variable that outlives the loop.
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it)
      names.insert((*it)[1]);
  }
  // Without this floor, a scan that found no names would let the loop below pass unnoticed.
  ASSERT_GT(names.size(), 20u);
  for (const auto& n : names) {
    // The surrounding spaces keep a name from matching as the start of a longer one.
    const auto at = help.find("  " + n + " ");
    ASSERT_NE(at, std::string::npos) << n << " is not in the help:\n" << help;
    const auto lineEnd = help.find('\n', at);
    EXPECT_NE(help.substr(at, lineEnd - at).find("(default: "), std::string::npos) << n;
  }
}

TEST(CommandLine, LogLevelHidesTheLinesBelowItAndABadOneIsSaid) {
  {
    unsigned short port = freePort();
    ServerProcess server("127.0.0.1:" + std::to_string(port), std::nullopt,
                         {{"QUORLANE_LOG_LEVEL", "error"}});
    HttpResult res;
    // A connection attempt throws until the server listens, hence up to 100 tries, 50 ms apart.
    for (int i = 0; i < 100 && res.status != 200; ++i) {
      try {
        res = httpRequest("127.0.0.1", port, "GET", "/");
      } catch (...) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    EXPECT_EQ(res.status, 200);
    // The answered request shows that start-up got through, so the empty log is not merely an
    // early look.
    EXPECT_EQ(server.log(), "") << "info and warning lines are below the error level";
  }
  {
    unsigned short port = freePort();
    ServerProcess server("127.0.0.1:" + std::to_string(port), std::nullopt, {{"QUORLANE_LOG_LEVEL", "loud"}});
    ASSERT_TRUE(server.waitForLog("Admin login disabled", std::chrono::seconds(20))) << server.log();
    // Copied after the awaited line appeared; the checks below rely on their lines being logged
    // before it.
    const std::string log = server.log();
    EXPECT_NE(log.find("Setting QUORLANE_LOG_LEVEL ignored: not one of debug, info, warn, error"),
              std::string::npos);
    EXPECT_NE(log.find("Database initialized"), std::string::npos) << "info lines still shown";
  }
}

}  // namespace
}  // namespace quorlane::testing
