#pragma once
// Fast building of the JSON objects the engine sends after every change.
//
// nlohmann's initializer-list form ({{"uid", x}, {"name", y}}) builds a
// temporary two-element array per key, then compares and moves it into the
// map; for the views and results, which are rebuilt for every player after
// every move, that doubles the allocations. Objects built here are filled in
// place, and keys given in sorted order go straight to the end of the map.
// Keys out of order are still placed correctly, only more slowly.

#include <utility>

#include "util/json.hpp"

namespace quorlane::game {

class SortedObject {
 public:
  SortedObject() : json_(util::Json::value_t::object) {}

  template <class V>
  SortedObject& add(const char* key, V&& value) {
    auto& object = json_.get_ref<util::Json::object_t&>();
    object.emplace_hint(object.end(), key, std::forward<V>(value));
    return *this;
  }

  util::Json take() { return std::move(json_); }

 private:
  util::Json json_;
};

}  // namespace quorlane::game
