#include "cluster/directory_reader.hpp"

#include <algorithm>

#include "cluster/held_values.hpp"
#include "cluster/instance_id.hpp"
#include "cluster/keys.hpp"
#include "cluster/signed_value.hpp"
#include "util/log.hpp"

namespace quorlane::cluster {
namespace {

constexpr std::chrono::milliseconds kReaderConnectTimeout{2'000};
constexpr std::chrono::milliseconds kReaderCommandTimeout{2'000};
// Keys whose forgery was logged; past this many, forgeries are only counted.
constexpr std::size_t kMostForgedKeysLogged = 1'000;

}  // namespace

util::Result<std::vector<InstanceEntry>> DirectoryReader::read(
    const std::function<std::string(const std::string&)>& valueKey) {
  std::lock_guard lock(mu_);
  // Reads are safe to repeat: a connection found broken (Redis restarted
  // since the last read) gets one fresh try.
  util::Error last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto err = connected()) return util::makeError("cannot read the cluster: " + err->message);
    auto entries = readOnce(valueKey);
    if (entries.ok() || conn_->ok()) return entries;
    last = entries.error();
  }
  return last;
}

util::MaybeError DirectoryReader::connected() {
  if (!conn_) {
    auto opened = RedisConnection::open(url_, kReaderConnectTimeout, kReaderCommandTimeout);
    if (!opened.ok()) return opened.error();
    conn_ = std::move(*opened);
    return std::nullopt;
  }
  if (!conn_->ok()) return conn_->reconnect();
  return std::nullopt;
}

util::Result<std::vector<bool>> DirectoryReader::claim(const std::vector<std::string>& keys,
                                                       const std::string& value,
                                                       std::chrono::milliseconds ttl) {
  std::lock_guard lock(mu_);
  std::vector<bool> mine;
  if (keys.empty()) return mine;
  if (auto err = connected()) return util::makeError("cannot claim in the cluster: " + err->message);
  std::vector<Command> sets;
  sets.reserve(keys.size());
  for (const auto& key : keys) sets.push_back({"SET", key, value, "NX", "PX", keys::millis(ttl)});
  // Not repeated on a broken connection: a SET that ran without its answer
  // would read as taken by someone else, which costs only a candidate.
  auto replies = conn_->pipeline(sets);
  if (!replies.ok()) return util::makeError("cannot claim in the cluster: " + replies.error().message);
  for (const auto& r : *replies) mine.push_back(r.type == Reply::Type::Status && r.text == "OK");
  return mine;
}

util::Result<std::vector<std::string>> DirectoryReader::heldBy(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto err = connected()) return util::makeError("cannot read the cluster: " + err->message);
  auto members = conn_->command({"SMEMBERS", keys::holds(id)});
  if (!members.ok()) return util::makeError("cannot read the cluster: " + members.error().message);
  std::vector<std::string> names;
  if (members->type != Reply::Type::Array) return names;
  for (const auto& m : members->elements) {
    if (m.type == Reply::Type::String && isPlainId(m.text)) names.push_back(m.text);
  }
  return names;
}

util::Result<std::optional<std::string>> DirectoryReader::takeHeld(const std::string& from,
                                                                   const std::string& id, std::uint64_t epoch,
                                                                   const std::string& name,
                                                                   std::chrono::milliseconds ttl) {
  std::lock_guard lock(mu_);
  if (auto err = connected()) return util::makeError("cannot take over in the cluster: " + err->message);
  auto replies = conn_->pipeline({heldTake(from, id, epoch, name, ttl), {"GET", keys::held(name)}});
  if (!replies.ok()) return util::makeError("cannot take over in the cluster: " + replies.error().message);
  if ((*replies)[0].isError()) return util::makeError("Redis refused a take-over: " + (*replies)[0].text);
  std::optional<std::string> value;
  if (!heldDone((*replies)[0]) || (*replies)[1].type != Reply::Type::String) return value;
  auto key = keys::held(name);
  auto opened = openValue(mac_, key, (*replies)[1].text);
  if (!opened) {
    noteForged(key);
    return value;
  }
  value.emplace(opened->value);
  return value;
}

util::Result<std::vector<std::string>> DirectoryReader::holdersOf(const std::vector<std::string>& names) {
  std::lock_guard lock(mu_);
  std::vector<std::string> holders;
  if (names.empty()) return holders;
  if (auto err = connected()) return util::makeError("cannot read the cluster: " + err->message);
  std::vector<Command> gets;
  for (const auto& n : names) gets.push_back({"GET", keys::holder(n)});
  auto replies = conn_->pipeline(gets);
  if (!replies.ok()) return util::makeError("cannot read the cluster: " + replies.error().message);
  for (const auto& r : *replies)
    holders.emplace_back(r.type == Reply::Type::String ? std::string(holderId(r.text)) : std::string());
  return holders;
}

void DirectoryReader::noteForged(const std::string& key) {
  counters_.forged.fetch_add(1, std::memory_order_relaxed);
  if (loggedForged_.size() >= kMostForgedKeysLogged || !loggedForged_.insert(key).second) return;
  // The key's name was the reader's own choice; the value is anyone's and
  // stays out of the log.
  spdlog::warn("Cluster: the value of {} failed authentication and is ignored", key);
}

util::Result<std::vector<InstanceEntry>> DirectoryReader::readOnce(
    const std::function<std::string(const std::string&)>& valueKey) {
  auto members = conn_->command({"SMEMBERS", keys::instances()});
  if (!members.ok()) return util::makeError("cannot read the cluster: " + members.error().message);
  if (members->type != Reply::Type::Array) {
    return util::makeError("cannot read the cluster: Redis answered SMEMBERS with " +
                           (members->isError() ? members->text : std::string("something else")));
  }
  std::vector<std::string> ids;
  std::vector<Command> gets;
  for (const auto& m : members->elements) {
    if (m.type != Reply::Type::String) continue;
    ids.push_back(m.text);
    gets.push_back({"GET", keys::instance(m.text)});
    gets.push_back({"GET", valueKey(m.text)});
  }
  std::vector<InstanceEntry> out;
  if (ids.empty()) return out;
  auto replies = conn_->pipeline(gets);
  if (!replies.ok()) return util::makeError("cannot read the cluster: " + replies.error().message);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Reply& record = (*replies)[2 * i];
    const Reply& value = (*replies)[2 * i + 1];
    // No liveness key: the instance died (or is stopping) and its id is not
    // yet out of the set.
    if (record.type != Reply::Type::String) continue;
    auto recordKey = keys::instance(ids[i]);
    auto opened = openValue(mac_, recordKey, record.text);
    if (!opened) {
      noteForged(recordKey);
      continue;
    }
    InstanceEntry entry{ids[i], std::string(opened->value), {}, opened->epoch};
    if (value.type == Reply::Type::String) {
      auto key = valueKey(ids[i]);
      auto openedValue = openValue(mac_, key, value.text);
      if (!openedValue) {
        noteForged(key);
      } else if (openedValue->epoch == opened->epoch) {
        // One of an earlier epoch is what the instance wrote before it was
        // fenced: true once, and no longer.
        entry.value = openedValue->value;
      }
    }
    out.push_back(std::move(entry));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

}  // namespace quorlane::cluster
