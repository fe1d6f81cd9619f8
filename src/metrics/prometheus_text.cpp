/*
 * Builds the metrics page by appending to a single string, which is the writer's only state. A
 * family writes its header lines at once, and plain samples and histograms then go through one
 * line-writing template. The name of a sample is not compared with the family last started, so the
 * caller must keep names and order matched.
 */
#include "metrics/prometheus_text.hpp"

#include <charconv>
#include <cmath>

namespace quorlane::metrics {

namespace {

// HELP text escapes backslash and line feed; label values also the double
// quote.
void appendEscaped(std::string& out, std::string_view text, bool quote) {
  // Works on one source character at a time, so the backslashes it adds are not escaped again.
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

void appendNumber(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    // The shortest form that reads back the same, in plain decimals in the
    // range a person reads best that way ("0.0005", not "5e-04"; a start
    // time in whole seconds and their fraction).
    const double size = std::fabs(value);
    // Zero falls outside the fixed range and takes the general form, which still prints "0"; 1e15
    // prints as "1e+15".
    const auto format = size >= 1e-4 && size < 1e15 ? std::chars_format::fixed : std::chars_format::general;
    char buf[48];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, format);
    out.append(buf, ec == std::errc() ? end : buf);
  }
}

// A separate overload keeps large counts exact: above 2^53 a double cannot hold every integer.
void appendNumber(std::string& out, std::uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, ec == std::errc() ? end : buf);
}

std::string_view kindName(TextWriter::Kind kind) {
  switch (kind) {
    case TextWriter::Kind::Counter:
      return "counter";
    case TextWriter::Kind::Gauge:
      return "gauge";
    case TextWriter::Kind::Histogram:
      return "histogram";
  }
  return "untyped";
}

}  // namespace

TextWriter& TextWriter::family(std::string_view name, Kind kind, std::string_view help) {
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  appendEscaped(out_, help, false);
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += kindName(kind);
  out_ += '\n';
  return *this;
}

// The template can be defined here because it is private and its callers, sample and histogram,
// are in this file.
template <class Value>
void TextWriter::line(std::string_view name, std::string_view suffix, std::initializer_list<Label> labels,
                      Label extra, Value value) {
  out_ += name;
  out_ += suffix;
  // An extra label with an empty name means there is none; with no labels at all the braces are
  // left out too.
  if (labels.size() != 0 || !extra.first.empty()) {
    out_ += '{';
    bool first = true;
    auto one = [&](const Label& label) {
      if (!first) out_ += ',';
      first = false;
      out_ += label.first;
      out_ += "=\"";
      appendEscaped(out_, label.second, true);
      out_ += '"';
    };
    for (const Label& label : labels) one(label);
    if (!extra.first.empty()) one(extra);
    out_ += '}';
  }
  out_ += ' ';
  appendNumber(out_, value);
  out_ += '\n';
}

TextWriter& TextWriter::sample(std::string_view name, std::initializer_list<Label> labels, double value) {
  line(name, {}, labels, {}, value);
  return *this;
}

TextWriter& TextWriter::sample(std::string_view name, std::initializer_list<Label> labels,
                               std::uint64_t value) {
  line(name, {}, labels, {}, value);
  return *this;
}

TextWriter& TextWriter::histogram(std::string_view name, std::initializer_list<Label> labels,
                                  std::span<const double> bounds, std::span<const std::uint64_t> counts,
                                  std::uint64_t count, double sum) {
  // With bounds 1 and 5, counts 3 and 2 and a count of 6, the buckets read 3, 5 and, for +Inf, 6.
  std::uint64_t cumulative = 0;
  std::string bound;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    // A missing count adds zero, so the bucket repeats the total before it.
    cumulative += i < counts.size() ? counts[i] : 0;
    bound.clear();
    appendNumber(bound, bounds[i]);
    // The label only views `bound`, so the line must be written before the next round clears the
    // string.
    line(name, "_bucket", labels, {"le", bound}, cumulative);
  }
  // Takes `count` rather than the running total, so it equals _count and includes observations
  // above the last bound. The caller must pass a count no smaller than the sum of `counts`, or the
  // buckets would fall at the end.
  line(name, "_bucket", labels, {"le", "+Inf"}, count);
  line(name, "_sum", labels, {}, sum);
  line(name, "_count", labels, {}, count);
  return *this;
}

}  // namespace quorlane::metrics
