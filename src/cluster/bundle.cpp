#include "cluster/bundle.hpp"

#include <charconv>
#include <cstdint>

namespace quorlane::cluster {

void appendToBundle(std::string& bundle, std::string_view message) {
  bundle.append(std::to_string(message.size())).push_back('\n');
  bundle.append(message);
}

bool splitBundle(std::string_view bundle, std::vector<std::string_view>& messages) {
  while (!bundle.empty()) {
    auto nl = bundle.find('\n');
    if (nl == std::string_view::npos || nl == 0) return false;
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(bundle.data(), bundle.data() + nl, length);
    if (ec != std::errc() || end != bundle.data() + nl) return false;
    bundle.remove_prefix(nl + 1);
    if (length > bundle.size()) return false;
    messages.push_back(bundle.substr(0, length));
    bundle.remove_prefix(length);
  }
  return true;
}

}  // namespace quorlane::cluster
