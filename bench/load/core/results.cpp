/*
 * Adds up named tallies and carries them through JSON. merge and fromJson add to entries instead
 * of replacing them, so partial results can be combined in any order, and a name known to one side
 * only is kept.
 */
#include "results.hpp"

namespace quorlane::load {

// Uses find, so asking for an absent counter gives 0 without creating it.
std::uint64_t Results::counter(const std::string& name) const {
  auto it = counters.find(name);
  return it == counters.end() ? 0 : it->second;
}

std::uint64_t Results::errorCount() const {
  std::uint64_t n = 0;
  for (const auto& [kind, count] : errors) n += count;
  return n;
}

void Results::merge(const Results& other) {
  for (const auto& [name, n] : other.counters) counters[name] += n;
  for (const auto& [kind, n] : other.errors) errors[kind] += n;
  for (const auto& [name, h] : other.latencies) latencies[name].merge(h);
}

util::Json Results::toJson() const {
  util::Json lat = util::Json::object();
  for (const auto& [name, h] : latencies) lat[name] = h.toJson();
  return {{"counters", counters}, {"errors", errors}, {"latencies", lat}};
}

Results Results::fromJson(const util::Json& j) {
  Results r;
  if (!j.is_object()) return r;
  for (const char* key : {"counters", "errors"}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_object()) continue;
    auto& into = std::string_view(key) == "counters" ? r.counters : r.errors;
    for (const auto& [name, n] : it->items()) {
      // Negative, fractional and non-numeric entries are skipped, and the rest of the object is
      // still read.
      if (n.is_number_unsigned()) into[name] += n.get<std::uint64_t>();
    }
  }
  if (auto it = j.find("latencies"); it != j.end() && it->is_object()) {
    for (const auto& [name, h] : it->items()) r.latencies[name].merge(LatencyHistogram::fromJson(h));
  }
  return r;
}

}  // namespace quorlane::load
