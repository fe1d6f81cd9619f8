#pragma once
// The admin page: one self-contained HTML document (styles and script
// inline), compiled into the executable.

#include <string_view>

namespace quorlane::admin {

std::string_view adminPage();

// The text of the page's <script> element (page_script.cpp).
std::string_view adminPageScript();

}  // namespace quorlane::admin
