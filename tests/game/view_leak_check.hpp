#pragma once
// What one viewer's match view may reveal: faces only of the viewer's own
// hand and of skill zones; of everything else at most a count, a face-down
// entry or who placed it. The open choice reaches only an awaited player.

#include <set>
#include <string>
#include <string_view>

#include "game/engine.hpp"
#include "util/json.hpp"

namespace quorlane::game::testing {

namespace detail {

struct ViewRules {
  std::set<std::string_view> faceShown;  // the viewer's hand and every skill zone
  std::set<std::string_view> unnamed;    // other seats' hand and challenge cards
};

inline bool keysAre(const util::Json& entry, std::initializer_list<std::string_view> keys) {
  if (!entry.is_object() || entry.size() != keys.size()) return false;
  for (std::string_view key : keys) {
    if (!entry.contains(key)) return false;
  }
  return true;
}

// Walks the view; what a choice shows its awaited player ("choice_data") is
// theirs to see and is skipped.
inline std::string walk(const util::Json& v, const ViewRules& rules) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return rules.unnamed.count(s) != 0 ? "names " + s : "";
  }
  if (v.is_object()) {
    if (auto uid = v.find("uid"); uid != v.end() && v.contains("type_id") &&
                                  rules.faceShown.count(uid->get_ref<const std::string&>()) == 0) {
      return "shows the face of " + uid->get<std::string>();
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "choice_data") continue;
      if (std::string f = walk(it.value(), rules); !f.empty()) return f;
    }
  } else if (v.is_array()) {
    for (const auto& child : v) {
      if (std::string f = walk(child, rules); !f.empty()) return f;
    }
  }
  return "";
}

}  // namespace detail

// Returns a description of the first leak in `view` (built for `viewerID`),
// or "" when the view shows nothing it should not.
inline std::string viewLeak(const Engine& e, const std::string& viewerID, const util::Json& view) {
  const util::Json* effect = view.contains("effect") ? &view.at("effect") : nullptr;
  bool hasChoice = effect != nullptr && (effect->contains("choice_data") || effect->contains("choice_type"));
  if (hasChoice != e.effectNeedsResponseFrom(viewerID)) {
    return std::string("choice shown to ") + viewerID + " is " + (hasChoice ? "present" : "absent") +
           " against the rule";
  }

  detail::ViewRules rules;
  for (const PlayerState& p : e.players) {
    for (const Card* c : p.skillZone) rules.faceShown.insert(c->uid);
    auto& handRule = p.id == viewerID ? rules.faceShown : rules.unnamed;
    for (const Card* c : p.hand) handRule.insert(c->uid);
    if (p.id != viewerID) {
      for (const Card* c : p.challengeZone) rules.unnamed.insert(c->uid);
    }
  }
  if (std::string f = detail::walk(view, rules); !f.empty()) return "the view of " + viewerID + " " + f;

  for (const auto& entry : view.at("my_challenge_zone")) {
    if (!detail::keysAre(entry, {"uid", "placed_by"}))
      return "a challenge entry shows more than who placed it";
  }
  for (const auto& entry : view.at("harmony_zone")) {
    if (!detail::keysAre(entry, {"uid", "face_up", "order"}) || entry.at("face_up") != false) {
      return "a harmony entry is not face down";
    }
  }
  return "";
}

}  // namespace quorlane::game::testing
