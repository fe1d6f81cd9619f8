// What reading a client's message costs before its handler runs: from the
// text to the handler's table entry and the payload it is given. "tree"
// parses the whole text into a JSON tree and reads type and payload from it
// (as the hub did); "scan" finds them in one pass and parses only a payload
// its handler reads. The table is the hub's own, so each type is read as it
// is registered.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "db/sqlite_store.hpp"
#include "handler/hub.hpp"
#include "handler/message_table.hpp"
#include "util/envelope_scanner.hpp"
#include "util/json.hpp"

namespace {

using namespace quorlane;
using util::Json;

const handler::MessageTable& table() {
  static boost::asio::io_context io;
  static handler::Hub hub(
      io, handler::HubConfig{.rooms = room::newManager(), .store = std::make_shared<db::SqliteStore>()});
  return hub.messageTable();
}

std::string longChat(const std::string& piece) {
  std::string text;
  while (text.size() + piece.size() <= 16 * 1024) text += piece;
  return R"({"type":"send_chat","payload":{"text":")" + text + R"("}})";
}

void tree(benchmark::State& state, const std::string& text) {
  const auto& handlers = table();
  for (auto _ : state) {
    Json msg = util::decode(text);
    const handler::MessageTable::Entry* entry = handlers.find(util::str(msg, "type"));
    Json payload = nullptr;
    if (auto p = msg.find("payload"); p != msg.end() && p->is_object()) payload = std::move(*p);
    benchmark::DoNotOptimize(entry);
    benchmark::DoNotOptimize(payload);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void scan(benchmark::State& state, const std::string& text) {
  const auto& handlers = table();
  for (auto _ : state) {
    util::EnvelopeScan envelope(text);
    const handler::MessageTable::Entry* entry = handlers.find(envelope.type());
    Json payload = entry != nullptr && entry->readsPayload ? envelope.payloadTree() : Json();
    benchmark::DoNotOptimize(entry);
    benchmark::DoNotOptimize(payload);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const std::string kHeartbeat = R"({"type":"heartbeat"})";
const std::string kChat = R"({"type":"send_chat","payload":{"text":"大家好"}})";
const std::string kCreateRoom = R"({"type":"create_room","payload":{"nickname":"Alice","max_players":3}})";
const std::string kSelectCard = R"({"type":"select_card","payload":{"card_uid":"c_017"}})";
const std::string kEffectResponse =
    R"({"type":"effect_response","payload":{"card_uid":"c_019","owner_id":"bot_BOT_uf3m72_0"}})";
const std::string kLongAscii = longChat("the quick brown fox jumps over the lazy dog. ");
const std::string kLongCjk = longChat("大家好，今天谁是犯人？");

#define ENVELOPE_BENCH(name, text)     \
  BENCHMARK_CAPTURE(tree, name, text); \
  BENCHMARK_CAPTURE(scan, name, text)

ENVELOPE_BENCH(heartbeat, kHeartbeat);
ENVELOPE_BENCH(send_chat, kChat);
ENVELOPE_BENCH(create_room, kCreateRoom);
ENVELOPE_BENCH(select_card, kSelectCard);
ENVELOPE_BENCH(effect_response, kEffectResponse);
ENVELOPE_BENCH(send_chat_16k_ascii, kLongAscii);
ENVELOPE_BENCH(send_chat_16k_cjk, kLongCjk);

}  // namespace

BENCHMARK_MAIN();
