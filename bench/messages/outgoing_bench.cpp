// What an outgoing message costs before it reaches the socket, for the two
// that dominate a busy server: a chat line, encoded once for its whole room,
// and the type every sent message is counted under.
// "tree" builds the chat payload as a Json tree and encodes it (as the chat
// handler did); "written" is the handler's own encoder.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "handler/hub.hpp"
#include "handler/lobby.hpp"
#include "metrics/message_types.hpp"

namespace {

using namespace quorlane;

const std::string kSender = "k3n9x2m7q1pa";
const std::string kNickname = "小明";
const std::string kText = "anyone up for another round? <3";

void chatTree(benchmark::State& state) {
  for (auto _ : state) {
    std::string bytes = handler::buildMessage(
        "chat", util::Json{{"sender_id", kSender}, {"nickname", kNickname}, {"text", kText}});
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(chatTree);

void chatWritten(benchmark::State& state) {
  for (auto _ : state) {
    std::string bytes = handler::chatMessage(kSender, kNickname, kText);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(chatWritten);

// One message of every type in turn, each as the server writes it.
void sentTypeIndex(benchmark::State& state) {
  std::vector<std::string> messages;
  for (std::string_view type : metrics::messageTypes()) {
    messages.push_back(handler::buildMessage(type, util::Json{{"text", "x"}}));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(metrics::encodedMessageTypeIndex(messages[i]));
    i = i + 1 == messages.size() ? 0 : i + 1;
  }
}
BENCHMARK(sentTypeIndex);

}  // namespace

BENCHMARK_MAIN();
