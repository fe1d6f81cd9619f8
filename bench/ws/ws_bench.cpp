// The frame codec's hot paths: one client text frame of a typical game
// message's size read into a message, a large binary frame (unmasking and
// copying), the same text checked as UTF-8 when it is not ASCII, and one
// server frame written. The reader's size is reported as a counter: it is
// what every idle connection costs besides its socket.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ws/frame_reader.hpp"
#include "ws/frame_writer.hpp"

namespace {

using namespace quorlane;

constexpr ws::MaskKey kKey = {0x37, 0xfa, 0x21, 0x3d};

std::string maskedFrame(std::uint8_t first, const std::string& payload) {
  std::string frame(1, static_cast<char>(first));
  const std::size_t n = payload.size();
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) frame += static_cast<char>(static_cast<std::uint64_t>(n) >> (8 * i));
  }
  frame.append(kKey.begin(), kKey.end());
  for (std::size_t i = 0; i < n; ++i) frame += static_cast<char>(payload[i] ^ kKey[i % 4]);
  return frame;
}

void readFrames(benchmark::State& state, const std::string& frame) {
  ws::FrameReader reader(16u << 20);
  for (auto _ : state) {
    std::string_view in = frame;
    ws::Event e = reader.next(in);
    benchmark::DoNotOptimize(e.payload.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  state.counters["sizeof(FrameReader)"] = sizeof(ws::FrameReader);
}

void readText100(benchmark::State& state) {
  // A JSON message of 100 bytes, as the game sends them.
  std::string json = R"({"type":"select_card","payload":{"cardID":"c_017","targetID":"p_3","note":"x"}})";
  json.resize(100, ' ');
  readFrames(state, maskedFrame(0x81, json));
}
BENCHMARK(readText100);

void readText100NonAscii(benchmark::State& state) {
  std::string text;
  while (text.size() < 99) text += "机器人";
  text.resize(99);
  text += "!";
  // 99 bytes of three-byte characters (33 whole ones) and one ASCII.
  readFrames(state, maskedFrame(0x81, text));
}
BENCHMARK(readText100NonAscii);

void readBinary64K(benchmark::State& state) { readFrames(state, maskedFrame(0x82, std::string(65536, 'v'))); }
BENCHMARK(readBinary64K);

void writeText100(benchmark::State& state) {
  const std::string message(100, 'm');
  std::string out;
  out.reserve(256);
  for (auto _ : state) {
    out.clear();
    ws::appendFrame(out, ws::Opcode::Text, message);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(writeText100);

}  // namespace

BENCHMARK_MAIN();
