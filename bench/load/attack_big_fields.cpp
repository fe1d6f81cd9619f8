// Big fields: registrations whose username, password or nickname is 1 MB
// or 8 MB, profile updates with a bio of that size, and one 16 MiB message
// (a chat in a room of one). Whatever a server takes of these it stores,
// hashes, parses or sends back. Each goes on a fresh connection, because a
// server that bounds incoming messages closes the connection that sent one
// over the bound; each step says what the server did with it.

#include <string>
#include <vector>

#include "attack.hpp"
#include "attack_io.hpp"
#include "report.hpp"
#include "ws_probe.hpp"

namespace quorlane::load {

namespace asio = boost::asio;
using util::Json;

namespace {

constexpr std::size_t kMegabyte = 1024 * 1024;
constexpr std::size_t kWholeMessage = 16 * kMegabyte;
constexpr auto kStepPatience = std::chrono::seconds(20);
constexpr const char* kPassword = "abuse-password";

enum class Field { Username, Password, Nickname, Bio, Message };

struct Step {
  const char* key;
  const char* label;
  Field field;
  std::size_t bytes;
};

constexpr Step kSteps[] = {
    {"username_1mb", "register, username 1 MB", Field::Username, kMegabyte},
    {"username_8mb", "register, username 8 MB", Field::Username, 8 * kMegabyte},
    {"password_1mb", "register, password 1 MB", Field::Password, kMegabyte},
    {"password_8mb", "register, password 8 MB", Field::Password, 8 * kMegabyte},
    {"nickname_1mb", "register, nickname 1 MB", Field::Nickname, kMegabyte},
    {"nickname_8mb", "register, nickname 8 MB", Field::Nickname, 8 * kMegabyte},
    {"bio_1mb", "update_profile, bio 1 MB", Field::Bio, kMegabyte},
    {"bio_8mb", "update_profile, bio 8 MB", Field::Bio, 8 * kMegabyte},
    {"message_16mib", "chat message of 16 MiB", Field::Message, kWholeMessage},
};

// The reply a step waits for.
const char* answerType(Field field) {
  switch (field) {
    case Field::Bio:
      return "profile_updated";
    case Field::Message:
      return "chat";
    default:
      return "register_result";
  }
}

// What the server made of the step: its reply or how it ended the
// connection.
std::string outcome(const WsProbe& probe, const char* type) {
  if (probe.count("error") > 0) {
    return "error: " + util::str(jsonField(probe.last("error"), "payload"), "message");
  }
  if (probe.count(type) > 0) {
    const auto& payload = jsonField(probe.last(type), "payload");
    if (std::string(type) == "chat") {
      return "echoed back whole (" + thousands(util::str(payload, "text").size()) + " B)";
    }
    bool ok = util::boolean(payload, "success");
    auto message = util::str(payload, "message");
    return std::string(ok ? "accepted" : "refused") + " (" + type + (message.empty() ? "" : ": " + message) +
           ")";
  }
  if (probe.closed()) {
    // A server that stops reading an oversized message mid-way often
    // resets the connection before its close frame can be read.
    const auto& why = probe.why();
    return why.rfind("closed ", 0) == 0 ? "closed by the server (" + why.substr(7) + ")"
                                        : "connection cut by the server (" + why + ")";
  }
  return "no answer, connection still open";
}

// The chat whose encoded message is exactly `bytes` long.
std::string wholeMessage(std::size_t bytes) {
  std::string frame = util::encode({{"type", "send_chat"}, {"payload", {{"text", ""}}}});
  auto text = std::string(bytes - frame.size(), 'm');
  return util::encode({{"type", "send_chat"}, {"payload", {{"text", text}}}});
}

}  // namespace

asio::awaitable<AttackResult> attackBigFields(AttackSetup setup) {
  AttackResult result;
  auto tag = std::to_string(Clock::now().time_since_epoch().count() % 100000000);
  result.line("big fields", std::to_string(std::size(kSteps)) + " steps, each on a connection of its own:");
  std::size_t index = 0;
  for (const auto& step : kSteps) {
    ++index;
    if (Clock::now() >= setup.deadline) {
      result.line("  " + std::string(step.label), "not tried: the attack's time was over");
      result.data[step.key] = "not tried";
      continue;
    }
    auto stepEnd = earliest(setup.deadline + std::chrono::seconds(5), Clock::now() + kStepPatience);
    WsProbe probe;
    probe.open(*setup.io, setup.target);
    co_await waitUntil([&] { return probe.settled(); }, stepEnd);
    if (!probe.opened()) {
      auto text = "could not connect: " + endOf(probe);
      result.line("  " + std::string(step.label), text);
      result.data[step.key] = text;
      continue;
    }
    std::string name = "big" + tag + "x" + std::to_string(index);
    std::string big(step.bytes, 'a');
    auto started = Clock::now();
    switch (step.field) {
      case Field::Username:
        probe.send({{"type", "register"}, {"payload", {{"username", name + big}, {"password", kPassword}}}});
        break;
      case Field::Password:
        probe.send({{"type", "register"}, {"payload", {{"username", name}, {"password", big}}}});
        break;
      case Field::Nickname:
        probe.send({{"type", "register"},
                    {"payload", {{"username", name}, {"password", kPassword}, {"nickname", big}}}});
        break;
      case Field::Bio: {
        // A profile needs an account and a login; both small.
        probe.send({{"type", "register"}, {"payload", {{"username", name}, {"password", kPassword}}}});
        probe.send({{"type", "login"}, {"payload", {{"username", name}, {"password", kPassword}}}});
        co_await waitUntil([&] { return probe.count("login_result") > 0 || probe.closed(); }, stepEnd);
        if (!util::boolean(jsonField(probe.last("login_result"), "payload"), "success")) {
          auto text = "could not log in first (" + endOf(probe) + ")";
          result.line("  " + std::string(step.label), text);
          result.data[step.key] = text;
          continue;
        }
        started = Clock::now();
        probe.send({{"type", "update_profile"}, {"payload", {{"bio", big}}}});
        break;
      }
      case Field::Message:
        // In a room of its own, so that a server which takes the message
        // sends it back to its only member.
        probe.send({{"type", "create_room"}, {"payload", {{"nickname", "big"}}}});
        co_await waitUntil([&] { return probe.count("room_created") > 0 || probe.closed(); }, stepEnd);
        started = Clock::now();
        probe.sendRaw(wholeMessage(step.bytes));
        break;
    }
    const char* type = answerType(step.field);
    co_await waitUntil([&] { return probe.count(type) > 0 || probe.count("error") > 0 || probe.closed(); },
                       stepEnd);
    auto text = outcome(probe, type) + ", after " + secondsText(started, Clock::now());
    result.line("  " + std::string(step.label), text);
    result.data[step.key] = text;
  }
  co_return result;
}

}  // namespace quorlane::load
