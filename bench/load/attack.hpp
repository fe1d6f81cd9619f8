#pragma once
// The attacks of the abuse scenario. Each is one coroutine on an io thread
// of its own, connects from a loopback address of its own (so that a
// per-address limit tripped by one attack decides neither another attack's
// outcome nor the normal players'), stops by itself at its deadline, and
// describes what the server let it do. A connection the server closes is an
// outcome to report, never a failure of the tool.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "options.hpp"
#include "util/json.hpp"
#include "ws_connection.hpp"

namespace quorlane::load {

struct AttackSetup {
  boost::asio::io_context* io = nullptr;  // the attack's own, run by one thread
  Target target;                          // the server, with the attack's own source address
  TimePoint deadline;                     // the attack stops sending then and winds up
  const Options* options = nullptr;
};

struct AttackResult {
  std::string name;  // key of its figures in the JSON line (set by the runner)
  // Rows of the table: label, what happened.
  std::vector<std::pair<std::string, std::string>> lines;
  util::Json data = util::Json::object();

  void line(std::string label, std::string text) { lines.emplace_back(std::move(label), std::move(text)); }
};

using Attack = boost::asio::awaitable<AttackResult> (*)(AttackSetup);

// Members of one room that never read their socket, while another member
// fills the room with the largest chats allowed (and larger ones), ready
// toggles and long nicknames.
boost::asio::awaitable<AttackResult> attackNonReaders(AttackSetup setup);
// Plain TCP connections that send nothing, and slowloris ones that send a
// header byte every few seconds.
boost::asio::awaitable<AttackResult> attackHold(AttackSetup setup);
// Registration and profile fields of megabytes, and a 16 MiB message.
boost::asio::awaitable<AttackResult> attackBigFields(AttackSetup setup);
// Wrong admin passwords as fast as the server answers, over keep-alive.
boost::asio::awaitable<AttackResult> attackAdminGuess(AttackSetup setup);
// One connection sends heartbeats and chat as fast as it can.
boost::asio::awaitable<AttackResult> attackFlood(AttackSetup setup);
// A request whose body is a second request, behind a transfer coding the
// server does not know.
boost::asio::awaitable<AttackResult> attackSmuggle(AttackSetup setup);
// New clients timed while the siege's holders (siege.hpp) fill the server's
// connection table from many other addresses.
boost::asio::awaitable<AttackResult> attackSiege(AttackSetup setup);

}  // namespace quorlane::load
