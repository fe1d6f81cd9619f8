#pragma once
// For tests only: what a lost message or the link does to a bridge, where
// the link cannot be made to do it on cue.

#include <string>

#include "handler/cluster_bridge.hpp"

namespace quorlane::handler {

struct ClusterBridgeTesting {
  // The home forgets where its client sits, as when the message that told
  // it so was lost; the stand-in elsewhere stays.
  static void forgetBinding(ClusterBridge& b, const std::string& clientID);
  // The stand-in here leaves its seat silently, as on a release its home
  // never sent; the home's binding stays.
  static void dropStandIn(ClusterBridge& b, const std::string& clientID);
  // What the link reports when the others took this instance for dead, and
  // when messages from `instance` were lost.
  static void fence(ClusterBridge& b);
  static void gap(ClusterBridge& b, const std::string& instance);
  // The bridge's link, for faults the link can be made to suffer.
  static cluster::Link& link(ClusterBridge& b);
};

}  // namespace quorlane::handler
