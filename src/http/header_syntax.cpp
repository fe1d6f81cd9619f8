#include "http/header_syntax.hpp"

#include "http/message.hpp"

namespace quorlane::http {

std::optional<std::string_view> ListElements::next() {
  while (!done_) {
    auto comma = rest_.find(',');
    auto element = trimSpace(rest_.substr(0, comma));
    if (comma == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(comma + 1);
    }
    if (!element.empty()) return element;
  }
  return std::nullopt;
}

bool listHasToken(std::string_view list, std::string_view token) {
  ListElements elements(list);
  while (auto element = elements.next()) {
    if (equalsIgnoreCase(*element, token)) return true;
  }
  return false;
}

}  // namespace quorlane::http
