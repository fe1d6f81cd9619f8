// The metrics page as a scraper sees it: well formed, and moving with what
// the players do.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/server_process.hpp"
#include "metrics/exposition_parser.hpp"
#include "support/http_client.hpp"
#include "support/scripted_player.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using util::Json;

Scrape scrape(const std::string& host, unsigned short port) {
  auto res = httpRequest(host, port, "GET", "/metrics");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  return parseExposition(res.body);
}

std::string sent(const std::string& type) { return "quorlane_ws_messages_sent_total{type=\"" + type + "\"}"; }
std::string received(const std::string& type) {
  return "quorlane_ws_messages_received_total{type=\"" + type + "\"}";
}

double endedMatches(const Scrape& s, bool abandoned) {
  double n = 0;
  for (const auto& [key, value] : s) {
    if (key.rfind("quorlane_matches_ended_total{", 0) != 0) continue;
    if ((key.find("\"abandoned\"") != std::string::npos) == abandoned) n += value;
  }
  return n;
}

// Plays a four-seat bot match to its end: the human never moves, so the
// turn timer plays for them.
void playBotMatchToTheEnd(WsClient& c) {
  c.send("create_bot_room", {{"player_count", 4}});
  c.readUntil("room_state");
  c.send("start_game");
  c.readUntil("game_start");
  c.readUntil("settlement_result", std::chrono::seconds(60));
  c.readUntil("game_end");
}

TEST(MetricsPage, CountsWhatPlayersDoAndReadsTheRoomsLive) {
  handler::Timings t = fastTimings();
  t.turnTimeout = std::chrono::milliseconds(50);
  TestServer server(t);
  const Scrape before = scrape(server.host(), server.port());

  WsClient player(server.host(), server.port());
  player.send("register", {{"username", "metrics"}, {"password", "secret1"}, {"nickname", "M"}});
  player.readUntil("register_result");
  playBotMatchToTheEnd(player);
  // A match left half-way is abandoned.
  WsClient leaver(server.host(), server.port());
  leaver.send("create_bot_room", {{"player_count", 3}});
  leaver.readUntil("room_state");
  leaver.send("start_game");
  leaver.readUntil("game_start");
  leaver.send("leave_room");
  leaver.readUntil("room_left");
  leaver.close();
  player.send("no_such_message");
  // Written after everything above on the same connection: once the answer
  // is here, the writer has counted all that went before it.
  player.send("heartbeat");
  player.readUntil("heartbeat_ack");
  player.send("heartbeat");
  player.readUntil("heartbeat_ack");

  // The server ends the leaver's connection just after its close returns.
  Scrape after = scrape(server.host(), server.port());
  for (int i = 0; i < 100 && valueOf(after, "quorlane_ws_connections") != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = scrape(server.host(), server.port());
  }
  auto delta = [&](const std::string& key) { return valueOf(after, key) - valueOf(before, key); };
  EXPECT_EQ(delta(received("register")), 1);
  EXPECT_EQ(delta(received("create_bot_room")), 2);
  EXPECT_EQ(delta(received("start_game")), 2);
  EXPECT_EQ(delta(received("heartbeat")), 2);
  EXPECT_EQ(delta(received("other")), 1);
  EXPECT_EQ(delta(sent("register_result")), 1);
  EXPECT_GE(delta(sent("state_snapshot")), 2);
  EXPECT_EQ(delta(sent("settlement_result")), 1);
  EXPECT_EQ(delta(sent("game_end")), 1);
  EXPECT_GE(delta(sent("heartbeat_ack")), 1);
  // Every message the server wrote was one of the protocol's types.
  EXPECT_EQ(delta(sent("other")), 0);
  EXPECT_GT(delta("quorlane_ws_received_bytes_total"), 0);
  EXPECT_GT(delta("quorlane_ws_sent_bytes_total"), delta("quorlane_ws_received_bytes_total"));
  EXPECT_EQ(delta("quorlane_ws_connections_opened_total"), 2);
  EXPECT_EQ(valueOf(after, "quorlane_ws_connections"), 1);
  EXPECT_EQ(delta("quorlane_matches_started_total"), 2);
  EXPECT_EQ(endedMatches(after, false) - endedMatches(before, false), 1);
  EXPECT_EQ(endedMatches(after, true) - endedMatches(before, true), 1);
  EXPECT_GE(delta("quorlane_turn_timeouts_total"), 1);
  EXPECT_EQ(valueOf(after, "quorlane_matches_running"), 0);
  // The finished match's room waits again; the left one is gone. The four
  // test rooms wait.
  EXPECT_EQ(valueOf(after, "quorlane_rooms{state=\"waiting\",test=\"false\"}"), 1);
  EXPECT_EQ(valueOf(after, "quorlane_rooms{state=\"playing\",test=\"false\"}"), 0);
  EXPECT_EQ(valueOf(after, "quorlane_rooms{state=\"waiting\",test=\"true\"}"), 4);
  EXPECT_EQ(delta("quorlane_store_call_duration_seconds_count{operation=\"register\"}"), 1);
  EXPECT_GE(delta("quorlane_http_requests_total{route=\"/metrics\",code=\"2xx\"}"), 1);
}

TEST(MetricsPage, RunningMatchesAndPlayingRoomsAreGauges) {
  TestServer server;
  WsClient c(server.host(), server.port());
  c.send("join_room", {{"room_id", "TEST3"}, {"nickname", "T"}});
  c.readUntil("room_state");
  c.send("start_game");
  c.readUntil("game_start");
  const Scrape s = scrape(server.host(), server.port());
  EXPECT_EQ(valueOf(s, "quorlane_matches_running"), 1);
  EXPECT_EQ(valueOf(s, "quorlane_rooms{state=\"playing\",test=\"true\"}"), 1);
  EXPECT_EQ(valueOf(s, "quorlane_rooms{state=\"waiting\",test=\"true\"}"), 3);
  EXPECT_EQ(valueOf(s, "quorlane_players_online"), 1);
}

TEST(MetricsPage, AnAddressOfItsOwnTakesThePageOffTheMainOne) {
  const unsigned short port = freePort();
  const unsigned short metricsPort = freePort();
  TempDir data;
  ServerProcess server("127.0.0.1:" + std::to_string(port), data.path(),
                       {{"QUORLANE_METRICS_LISTEN", "127.0.0.1:" + std::to_string(metricsPort)}});
  auto ws = connectWhenReady(port);
  ASSERT_TRUE(ws);
  EXPECT_TRUE(
      server.waitForLog("Metrics on 127.0.0.1:" + std::to_string(metricsPort), std::chrono::seconds(5)));
  // The main address answers the path as any other it does not serve.
  EXPECT_EQ(httpRequest("127.0.0.1", port, "GET", "/metrics").body.find("quorlane_"), std::string::npos);
  const Scrape s = scrape("127.0.0.1", metricsPort);
  EXPECT_EQ(valueOf(s, "quorlane_ws_connections"), 1);
  EXPECT_EQ(httpRequest("127.0.0.1", metricsPort, "POST", "/metrics").status, 405);
  EXPECT_EQ(httpRequest("127.0.0.1", metricsPort, "GET", "/admin").status, 404);
}

}  // namespace
}  // namespace quorlane::testing
