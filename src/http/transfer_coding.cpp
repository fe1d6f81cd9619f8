#include "http/transfer_coding.hpp"

#include "http/header_syntax.hpp"
#include "http/message.hpp"

namespace quorlane::http {

int transferCodingRefusal(const std::vector<std::string_view>& fieldValues) {
  if (fieldValues.empty()) return 0;
  // The codings of every field in order, as one list; empty list elements
  // are allowed and mean nothing.
  std::vector<std::string_view> codings;
  for (std::string_view value : fieldValues) {
    ListElements elements(value);
    while (auto coding = elements.next()) codings.push_back(*coding);
  }
  if (codings.empty() || !equalsIgnoreCase(codings.back(), "chunked")) return 400;
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    // Chunked twice is not allowed at all; anything else is a coding we
    // do not decode.
    if (equalsIgnoreCase(codings[i], "chunked")) return 400;
  }
  return codings.size() == 1 ? 0 : 501;
}

}  // namespace quorlane::http
