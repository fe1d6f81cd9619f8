#include "cluster/registration.hpp"

#include <algorithm>

#include "cluster/keys.hpp"
#include "cluster/signed_value.hpp"

namespace quorlane::cluster {
namespace {

// The epoch a signed value under `key` records; nothing when there is none
// or it is not authentic.
std::optional<std::uint64_t> epochIn(Mac& mac, const std::string& key, const Reply& reply) {
  if (reply.type != Reply::Type::String) return std::nullopt;
  auto opened = openValue(mac, key, reply.text);
  if (!opened) return std::nullopt;
  return opened->epoch;
}

}  // namespace

std::vector<Command> fenceCheck(const std::string& id) {
  return {{"EXISTS", keys::instance(id)}, {"GET", keys::epoch(id)}, {"GET", keys::dead(id)}};
}

std::vector<Command> registration(Mac& mac, const LinkSettings& settings, std::uint64_t epoch) {
  const auto& id = settings.instanceId;
  return {{"SET", keys::instance(id), signValue(mac, keys::instance(id), epoch, settings.record), "PX",
           keys::millis(settings.ttl)},
          {"SET", keys::epoch(id), signValue(mac, keys::epoch(id), epoch, {}), "PX",
           keys::millis(keys::longLived(settings.ttl))},
          {"SADD", keys::instances(), id}};
}

FenceVerdict judgeFence(Mac& mac, const LinkSettings& settings, std::uint64_t epoch, const Reply* replies,
                        std::chrono::steady_clock::duration sinceRenewal) {
  const auto& id = settings.instanceId;
  const Reply& alive = replies[0];
  auto registered = epochIn(mac, keys::epoch(id), replies[1]);
  auto dead = epochIn(mac, keys::dead(id), replies[2]);
  FenceVerdict verdict;
  if (dead && *dead >= epoch) {
    verdict.fenced = true;
    verdict.why = "a watcher found it dead";
  } else if (alive.type == Reply::Type::Integer && alive.integer == 0 && registered &&
             sinceRenewal > settings.ttl) {
    verdict.fenced = true;
    verdict.why = "its registration lapsed";
  }
  if (verdict.fenced) verdict.nextEpoch = std::max({epoch, dead.value_or(0), registered.value_or(0)}) + 1;
  return verdict;
}

}  // namespace quorlane::cluster
