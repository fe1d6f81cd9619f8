#pragma once
// Writes metrics in the Prometheus text exposition format, version 0.0.4:
// each family once, with its HELP and TYPE lines, then its samples.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quorlane::metrics {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

using Label = std::pair<std::string_view, std::string_view>;

class TextWriter {
 public:
  enum class Kind { Counter, Gauge, Histogram };

  // Starts a family; every sample until the next family belongs to it.
  TextWriter& family(std::string_view name, Kind kind, std::string_view help);
  // A sample of the current family (a counter's name includes its _total).
  TextWriter& sample(std::string_view name, std::initializer_list<Label> labels, double value);
  TextWriter& sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value);
  // One histogram of the current family: `counts[i]` observations fell at
  // or under `bounds[i]` and above the bound before (not cumulative);
  // `count` includes those above the last bound.
  TextWriter& histogram(std::string_view name, std::initializer_list<Label> labels,
                        std::span<const double> bounds, std::span<const std::uint64_t> counts,
                        std::uint64_t count, double sum);

  std::string take() { return std::move(out_); }

 private:
  // One line: name and suffix, the labels and `extra` (when named), the value.
  template <class Value>
  void line(std::string_view name, std::string_view suffix, std::initializer_list<Label> labels, Label extra,
            Value value);
  std::string out_;
};

}  // namespace quorlane::metrics
