#pragma once
// Two trees that are the same to the last detail: equal values and the same
// kind of each value (nlohmann's equality takes 1, 1u and 1.0 for one
// another, the payload readers do not).

#include "util/json.hpp"

namespace quorlane::fuzz {

inline bool sameJson(const util::Json& a, const util::Json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !sameJson(*ia, *ib)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!sameJson(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace quorlane::fuzz
