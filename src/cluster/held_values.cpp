#include "cluster/held_values.hpp"

#include "cluster/keys.hpp"
#include "cluster/signed_value.hpp"

namespace quorlane::cluster {
namespace {

// KEYS: value, holder, the writer's set. ARGV: signed value, holder value,
// ttl (ms), name, writer id.
constexpr const char* kWrite = R"(
local h = redis.call('GET', KEYS[2])
if h and string.match(h, '^%S+') ~= ARGV[5] then return 0 end
redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[3])
redis.call('SET', KEYS[2], ARGV[2], 'PX', ARGV[3])
redis.call('SADD', KEYS[3], ARGV[4])
redis.call('PEXPIRE', KEYS[3], ARGV[3])
return 1
)";

// KEYS: value, holder, the holder's set. ARGV: holder id, name.
constexpr const char* kDrop = R"(
local h = redis.call('GET', KEYS[2])
if h and string.match(h, '^%S+') == ARGV[1] then redis.call('DEL', KEYS[1], KEYS[2]) end
redis.call('SREM', KEYS[3], ARGV[2])
return 1
)";

// KEYS: holder, the old holder's set, the taker's set, value. ARGV: old
// holder id, new holder value, ttl (ms), name.
constexpr const char* kTake = R"(
local h = redis.call('GET', KEYS[1])
if not h or string.match(h, '^%S+') ~= ARGV[1] then return 0 end
redis.call('SET', KEYS[1], ARGV[2], 'PX', ARGV[3])
redis.call('SREM', KEYS[2], ARGV[4])
redis.call('SADD', KEYS[3], ARGV[4])
redis.call('PEXPIRE', KEYS[3], ARGV[3])
redis.call('PEXPIRE', KEYS[4], ARGV[3])
return 1
)";

}  // namespace

std::string holderValue(const std::string& id, std::uint64_t epoch) {
  return id + " " + std::to_string(epoch);
}

std::string_view holderId(std::string_view value) { return value.substr(0, value.find(' ')); }

Command heldWrite(Mac& mac, const std::string& id, std::uint64_t epoch, const std::string& name,
                  std::string_view value, std::chrono::milliseconds ttl) {
  auto key = keys::held(name);
  return {"EVAL",
          kWrite,
          "3",
          key,
          keys::holder(name),
          keys::holds(id),
          signValue(mac, key, epoch, value),
          holderValue(id, epoch),
          keys::millis(ttl),
          name,
          id};
}

Command heldDrop(const std::string& id, const std::string& name) {
  return {"EVAL", kDrop, "3", keys::held(name), keys::holder(name), keys::holds(id), id, name};
}

Command heldTake(const std::string& from, const std::string& id, std::uint64_t epoch, const std::string& name,
                 std::chrono::milliseconds ttl) {
  return {"EVAL",
          kTake,
          "4",
          keys::holder(name),
          keys::holds(from),
          keys::holds(id),
          keys::held(name),
          from,
          holderValue(id, epoch),
          keys::millis(ttl),
          name};
}

bool heldDone(const Reply& reply) { return reply.type == Reply::Type::Integer && reply.integer == 1; }

}  // namespace quorlane::cluster
