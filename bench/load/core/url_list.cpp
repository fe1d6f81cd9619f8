/*
 * Cuts the text at one comma per round, trims the piece and gives up at the first blank one.
 */
#include "url_list.hpp"

namespace quorlane::load {

std::optional<std::vector<std::string>> splitUrlList(std::string_view text) {
  std::vector<std::string> urls;
  for (;;) {
    auto comma = text.find(',');
    auto entry = text.substr(0, comma);
    auto first = entry.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    // For " ab " first is 1 and the last non-blank is 2, so the length is 2.
    entry = entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
    urls.emplace_back(entry);
    if (comma == std::string_view::npos) return urls;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace quorlane::load
