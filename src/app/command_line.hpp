#pragma once
// What the executable's arguments ask for. The server takes its settings
// from the environment; the command line only asks for the help or the
// version, so anything else is a mistake worth refusing loudly.

#include <string>
#include <vector>

namespace quorlane::app {

struct CommandLine {
  enum class Action { Serve, Help, Version, Refuse };
  Action action = Action::Serve;
  // The argument refused, for the message.
  std::string refused;
};

CommandLine parseCommandLine(const std::vector<std::string>& args);

// The help: usage, then every setting with its default and what it does.
std::string helpText();
std::string versionText();

}  // namespace quorlane::app
