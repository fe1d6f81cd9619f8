#pragma once
// The admin page: one self-contained HTML document (styles and script
// inline), compiled into the executable.

#include <string_view>

namespace quorlane::admin {

std::string_view adminPage();

}  // namespace quorlane::admin
