// Start-up: everything is assembled by App; this raises the descriptor
// limit, starts it, and serves until the process is killed.

#include <sys/resource.h>

#include "app/app.hpp"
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

}  // namespace

int main() {
  using namespace quorlane;
  util::initLogging();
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
  server.run();
  return 1;
}
