#pragma once
// The tree of a JSON text the envelope scan has already checked. It is the
// tree nlohmann's parser gives for the same text (the same values, number
// kinds and, for repeated keys, the last one), built without checking again
// and with strings copied whole rather than byte by byte, which is where
// that parser spends its time on a long text.

#include <string_view>

#include "util/json.hpp"

namespace quorlane::util {

// `text` must be one JSON value as the scan accepts it, without a byte order
// mark or anything after it (a payload's text is such a value).
Json checkedTree(std::string_view text);

}  // namespace quorlane::util
