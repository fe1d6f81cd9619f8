#include "report.hpp"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace quorlane::load {

namespace {
std::string millis(std::uint64_t nanos) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(nanos) / 1e6);
  return buf;
}
}  // namespace

std::string thousands(std::uint64_t n) {
  auto digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string megabytes(std::int64_t bytes) {
  if (bytes < 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

Report::Report(std::string scenario, std::string setup)
    : scenario_(std::move(scenario)), setup_(std::move(setup)) {
  json_["scenario"] = scenario_;
}

void Report::row(const std::string& label, const std::string& value) { rows_.emplace_back(label, value); }

void Report::count(const std::string& label, const std::string& key, std::uint64_t value) {
  row(label, thousands(value));
  json_[key] = value;
}

void Report::rate(const std::string& label, const std::string& key, double value) {
  row(label, thousands(static_cast<std::uint64_t>(std::llround(value))));
  json_[key] = std::round(value * 10) / 10;
}

void Report::bytes(const std::string& label, const std::string& key, std::int64_t value) {
  std::string shown = value < 0 ? "-" : "";
  shown += thousands(static_cast<std::uint64_t>(std::llabs(value)));
  row(label, shown + " B");
  json_[key] = value;
}

void Report::text(const std::string& label, const std::string& key, const std::string& value) {
  row(label, value);
  json_[key] = value;
}

void Report::latency(const std::string& label, const std::string& key, const LatencyHistogram& h) {
  row(label + " p50 / p99 / p99.9 / max", millis(h.percentile(50)) + " / " + millis(h.percentile(99)) +
                                              " / " + millis(h.percentile(99.9)) + " / " + millis(h.max()) +
                                              " ms  (" + thousands(h.count()) + " samples)");
  json_[key] = {{"samples", h.count()},
                {"p50_ms", h.percentile(50) / 1e6},
                {"p99_ms", h.percentile(99) / 1e6},
                {"p99_9_ms", h.percentile(99.9) / 1e6},
                {"max_ms", h.max() / 1e6}};
}

void Report::line(const std::string& label, const std::string& value) { row(label, value); }

void Report::data(const std::string& key, util::Json value) { json_[key] = std::move(value); }

void Report::check(const std::string& name, bool pass, const std::string& detail) {
  checks_.emplace_back(name, pass);
  row("check: " + name, std::string(pass ? "pass" : "FAIL") + (detail.empty() ? "" : "  (" + detail + ")"));
  json_["checks"][name] = pass;
}

int Report::print(const Results& results) {
  bool ok = results.errorCount() == 0;
  for (const auto& [name, pass] : checks_) ok = ok && pass;
  row("errors", thousands(results.errorCount()));
  for (const auto& [kind, n] : results.errors) row("  " + kind, thousands(n));
  row("result", ok ? "ok" : "NOT A RESULT (errors or failed checks)");
  json_["errors"] = results.errors;
  json_["ok"] = ok;

  std::size_t width = 0;
  for (const auto& [label, value] : rows_) width = std::max(width, label.size());
  std::cout << "quorlane-load " << scenario_ << ": " << setup_ << "\n";
  for (const auto& [label, value] : rows_) {
    std::cout << "  " << label << std::string(width + 2 - label.size(), ' ') << value << "\n";
  }
  std::cout << util::encode(json_) << std::endl;
  return ok ? 0 : 1;
}

}  // namespace quorlane::load
