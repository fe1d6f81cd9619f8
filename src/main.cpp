// Start-up: everything is assembled by App; this reads the command line,
// raises the descriptor limit, starts the server, and serves until the
// process is killed.

#include <sodium.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/admin.hpp"
#include "app/app.hpp"
#include "app/command_line.hpp"
#include "util/log.hpp"

namespace {

// Each connection holds a descriptor: let the process use all it may.
void raiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

void applyLogLevel() {
  const char* v = std::getenv("QUORLANE_LOG_LEVEL");
  if (v == nullptr || *v == '\0') return;
  if (!quorlane::util::setLogLevel(v)) {
    spdlog::warn("Setting QUORLANE_LOG_LEVEL ignored: not one of debug, info, warn, error");
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorlane;
  const auto cl = app::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (cl.action) {
    case app::CommandLine::Action::Help:
      std::fputs(app::helpText().c_str(), stdout);
      return 0;
    case app::CommandLine::Action::Version:
      std::fputs(app::versionText().c_str(), stdout);
      return 0;
    case app::CommandLine::Action::Refuse:
      std::fprintf(stderr, "quorlane-server: unknown argument \"%s\"\n\n%s", cl.refused.c_str(),
                   app::helpText().c_str());
      return 2;
    case app::CommandLine::Action::Serve:
      break;
  }
  util::initLogging();
  applyLogLevel();
  // Declared before the server, so it goes after it: the server's threads
  // have stopped logging by then, and every queued line is still written.
  util::BackgroundLog backgroundLog;
  // Before any thread hashes a password: libsodium picks its
  // implementations once.
  if (sodium_init() < 0) {
    spdlog::info("libsodium could not be initialised");
    return 1;
  }
  raiseOpenFileLimit();

  app::App server(app::optionsFromEnvironment());
  if (auto err = server.openStore()) {
    spdlog::info("Database init failed:{}", err->message);
    return 1;
  }
  if (auto err = server.start()) {
    spdlog::info("ListenAndServe:{}", err->message);
    return 1;
  }
  if (!admin::passwordFromEnvironment()) {
    spdlog::warn("Admin login disabled: set QUORLANE_ADMIN_PASSWORD to enable it");
  }
  server.run();
  // The loops stop only at the end of a shutdown; anything else is a fault.
  return server.shuttingDown() ? 0 : 1;
}
