#pragma once
// Every QUORLANE_ setting in one place: its name, the default --help shows,
// what it does and how its value is read into the options. The server reads
// its environment through this table and --help prints it, so a setting
// cannot be read without being listed, nor listed with a default the server
// does not start from.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"

namespace quorlane::app {

struct Setting {
  // A literal: also handed to getenv as it stands.
  const char* name;
  // As --help shows it: the value of a default Options, or words for a
  // default that is an absence ("none: ...").
  std::string defaultText;
  std::string_view meaning;
  // Takes the variable's value, when it has a usable one, into the options;
  // a value refused is logged. Empty for the two settings read before any
  // options exist: the log level (first thing in main) and the admin
  // password (by the admin module, which keeps it out of the options).
  std::function<void(Options&)> read;
};

// In the order --help lists them.
const std::vector<Setting>& settingsTable();

}  // namespace quorlane::app
