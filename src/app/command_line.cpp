#include "app/command_line.hpp"

#include <algorithm>
#include <cstring>

#include "app/settings_table.hpp"
#include "app/version.hpp"

namespace quorlane::app {

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") {
      cl.action = CommandLine::Action::Help;
    } else if (arg == "--version") {
      cl.action = CommandLine::Action::Version;
    } else {
      return CommandLine{CommandLine::Action::Refuse, arg};
    }
  }
  return cl;
}

std::string helpText() {
  std::string out =
      "Usage: quorlane-server [--help | --version]\n"
      "\n"
      "The game server: WebSocket clients on /ws, the admin page on /admin, the\n"
      "browser client on /play. Every setting comes from the environment:\n"
      "\n";
  const auto& all = settingsTable();
  std::size_t width = 0;
  for (const auto& s : all) width = std::max(width, std::strlen(s.name));
  for (const auto& s : all) {
    out += "  ";
    out += s.name;
    out.append(width - std::strlen(s.name) + 2, ' ');
    out += s.meaning;
    out += " (default: ";
    out += s.defaultText;
    out += ")\n";
  }
  return out;
}

std::string versionText() { return "quorlane-server " + std::string(kVersion) + "\n"; }

}  // namespace quorlane::app
