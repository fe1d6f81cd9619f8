#pragma once
// The result of a run: one table for people, then one JSON line for
// programs. A run with errors, or with a failed check, is not a result and
// ends the tool with status 1.

#include <cstdint>
#include <string>
#include <vector>

#include "core/results.hpp"
#include "util/json.hpp"

namespace quorlane::load {

class Report {
 public:
  Report(std::string scenario, std::string setup);

  void count(const std::string& label, const std::string& key, std::uint64_t value);
  void rate(const std::string& label, const std::string& key, double value);
  void bytes(const std::string& label, const std::string& key, std::int64_t value);
  void text(const std::string& label, const std::string& key, const std::string& value);
  // p50 / p99 / p99.9 / max of one histogram, in milliseconds.
  void latency(const std::string& label, const std::string& key, const LatencyHistogram& h);
  void check(const std::string& name, bool pass, const std::string& detail);
  // A row of the table alone, and a member of the JSON line alone.
  void line(const std::string& label, const std::string& value);
  void data(const std::string& key, util::Json value);

  // Prints both forms; returns the exit status.
  int print(const Results& results);

 private:
  void row(const std::string& label, const std::string& value);

  std::string scenario_;
  std::string setup_;
  std::vector<std::pair<std::string, std::string>> rows_;
  std::vector<std::pair<std::string, bool>> checks_;
  util::Json json_ = util::Json::object();
};

std::string thousands(std::uint64_t n);
// "12.3 MB" (decimal megabytes); "-" for a negative (unknown) size.
std::string megabytes(std::int64_t bytes);

}  // namespace quorlane::load
