#pragma once
// The server's version: in the banner "/" answers and in --version.

#include <string_view>

namespace quorlane::app {

inline constexpr std::string_view kVersion = "0.2.0";

}  // namespace quorlane::app
