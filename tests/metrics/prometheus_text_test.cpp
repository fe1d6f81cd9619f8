#include "metrics/prometheus_text.hpp"

#include <gtest/gtest.h>

#include <array>

#include "metrics/counters.hpp"
#include "metrics/exposition.hpp"
#include "metrics/exposition_parser.hpp"

namespace quorlane::metrics {
namespace {

using testing::parseExposition;
using testing::valueOf;

TEST(PrometheusText, FamiliesSamplesAndEscapes) {
  TextWriter w;
  // The label value holds a quote, a backslash and a newline, so all three escapes show in one
  // line. The help text holds just the last two.
  w.family("demo_total", TextWriter::Kind::Counter, "Back\\slash and\nnew line.")
      .sample("demo_total", {{"path", "a\"b\\c\nd"}, {"code", "2xx"}}, std::uint64_t{42})
      .sample("demo_total", {}, 0.5);
  EXPECT_EQ(w.take(),
            "# HELP demo_total Back\\\\slash and\\nnew line.\n"
            "# TYPE demo_total counter\n"
            "demo_total{path=\"a\\\"b\\\\c\\nd\",code=\"2xx\"} 42\n"
            "demo_total 0.5\n");
}

TEST(PrometheusText, HistogramBucketsAreCumulativeAndEndInInf) {
  const std::array<double, 3> bounds = {0.0005, 0.01, 0.1};
  // These are counts per bucket, while the output adds them up: 2, 2+0=2, 2+0+3=5. The total of 6
  // is passed separately and fills both +Inf and _count, so one observation lies above the last
  // bound.
  const std::array<std::uint64_t, 3> counts = {2, 0, 3};
  TextWriter w;
  w.family("t_seconds", TextWriter::Kind::Histogram, "T.")
      .histogram("t_seconds", {{"op", "x"}}, bounds, counts, 6, 1.25);
  EXPECT_EQ(w.take(),
            "# HELP t_seconds T.\n"
            "# TYPE t_seconds histogram\n"
            "t_seconds_bucket{op=\"x\",le=\"0.0005\"} 2\n"
            "t_seconds_bucket{op=\"x\",le=\"0.01\"} 2\n"
            "t_seconds_bucket{op=\"x\",le=\"0.1\"} 5\n"
            "t_seconds_bucket{op=\"x\",le=\"+Inf\"} 6\n"
            "t_seconds_sum{op=\"x\"} 1.25\n"
            "t_seconds_count{op=\"x\"} 6\n");
}

TEST(PrometheusText, TheWholePageIsWellFormedAndCarriesTheLiveFigures) {
  LiveFigures live;
  live.webSocketConnections = 7;
  live.roomsWaiting = 3;
  live.testRoomsPlaying = 1;
  live.matchesRunning = 2;
  const auto page = parseExposition(renderMetrics(live, "1.2.3"));
  EXPECT_EQ(valueOf(page, "quorlane_build_info{version=\"1.2.3\"}"), 1);
  EXPECT_EQ(valueOf(page, "quorlane_ws_connections"), 7);
  EXPECT_EQ(valueOf(page, "quorlane_rooms{state=\"waiting\",test=\"false\"}"), 3);
  EXPECT_EQ(valueOf(page, "quorlane_rooms{state=\"playing\",test=\"true\"}"), 1);
  EXPECT_EQ(valueOf(page, "quorlane_matches_running"), 2);
  EXPECT_GE(valueOf(page, "quorlane_ws_messages_received_total{type=\"other\"}"), 0);
  EXPECT_GE(valueOf(page, "quorlane_store_call_duration_seconds_bucket{operation=\"login\",le=\"+Inf\"}"), 0);
  EXPECT_GT(valueOf(page, "process_resident_memory_bytes"), 0);
  EXPECT_GT(valueOf(page, "process_open_fds"), 0);
  // The value is seconds since the Unix epoch, so a process uptime would fall far short of this
  // bound.
  EXPECT_GT(valueOf(page, "process_start_time_seconds"), 1.7e9);
}

TEST(PrometheusText, TheClusterFamiliesAreThereInClusterModeOnly) {
  EXPECT_EQ(renderMetrics(LiveFigures{}, "1").find("quorlane_cluster_"), std::string::npos);
  LiveFigures live;
  live.cluster = LiveFigures::Cluster{.forged = 1, .stale = 2, .duplicate = 3, .gaps = 4};
  const auto page = parseExposition(renderMetrics(live, "1"));
  EXPECT_EQ(valueOf(page, "quorlane_cluster_messages_refused_total{reason=\"forged\"}"), 1);
  EXPECT_EQ(valueOf(page, "quorlane_cluster_messages_refused_total{reason=\"stale\"}"), 2);
  EXPECT_EQ(valueOf(page, "quorlane_cluster_messages_refused_total{reason=\"duplicate\"}"), 3);
  EXPECT_EQ(valueOf(page, "quorlane_cluster_gaps_total"), 4);
}

TEST(PrometheusText, RateLimitDropsAndAdmissionClosesEachHaveTheirLabel) {
  struct Case {
    Event event;
    std::uint64_t n;
    const char* sample;
  };
  const Case cases[] = {
      {Event::TextRateLimited, 3, "quorlane_ws_messages_rate_limited_total{kind=\"text\"}"},
      {Event::VoiceRateLimited, 5, "quorlane_ws_messages_rate_limited_total{kind=\"voice\"}"},
      {Event::EvictedAwaitingHead, 7, "quorlane_connections_evicted_total{waiting=\"request_head\"}"},
      {Event::EvictedSilentWebSocket, 11, "quorlane_connections_evicted_total{waiting=\"first_message\"}"},
  };
  const Totals before = totals();
  for (const auto& c : cases) add(c.event, c.n);
  const auto page = parseExposition(renderMetrics(LiveFigures{}, "1"));
  for (const auto& c : cases) {
    EXPECT_EQ(valueOf(page, c.sample), static_cast<double>(before[c.event] + c.n)) << c.sample;
  }
}

}  // namespace
}  // namespace quorlane::metrics
