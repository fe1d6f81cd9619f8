// What authentication costs a message between instances: framing and
// verifying a bundle, beside bundling and splitting it (what a message cost
// before frames), for a typical small bundle and a large one.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cluster/bundle.hpp"
#include "cluster/frame.hpp"
#include "cluster/link_counters.hpp"
#include "cluster/mac.hpp"
#include "cluster/reception.hpp"

namespace {

using namespace quorlane::cluster;

constexpr const char* kBenchSecret = "a cluster secret of a usual length, 32+";

std::string bundleOf(std::size_t bytes) {
  std::string bundle;
  appendToBundle(bundle, std::string(bytes > 8 ? bytes - 8 : 1, 'm'));
  return bundle;
}

// Bundling and splitting alone: the work per cross-instance message without
// authentication.
void bundleOnly(benchmark::State& state) {
  std::string message(static_cast<std::size_t>(state.range(0)) - 8, 'm');
  std::vector<std::string_view> messages;
  for (auto _ : state) {
    std::string bundle;
    appendToBundle(bundle, message);
    messages.clear();
    splitBundle(bundle, messages);
    benchmark::DoNotOptimize(messages.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void encodeAndVerify(benchmark::State& state) {
  Mac sender(kBenchSecret);
  Mac receiver(kBenchSecret);
  std::string bundle = bundleOf(static_cast<std::size_t>(state.range(0)));
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    std::string frame = encodeFrame(sender, "b1c2d3e4f5g6", FrameView{"a1b2c3d4e5f6", 1, ++sequence, bundle});
    auto back = decodeFrame(receiver, "b1c2d3e4f5g6", frame);
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The whole receiving judgement too (the sender's state under its lock).
void encodeAndReceive(benchmark::State& state) {
  Mac sender(kBenchSecret);
  LinkCounters counters;
  Reception reception("b1c2d3e4f5g6", kBenchSecret, counters);
  std::string bundle = bundleOf(static_cast<std::size_t>(state.range(0)));
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    std::string frame = encodeFrame(sender, "b1c2d3e4f5g6", FrameView{"a1b2c3d4e5f6", 1, ++sequence, bundle});
    auto out = reception.receive(frame);
    benchmark::DoNotOptimize(out.verdict);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(bundleOnly)->Arg(200)->Arg(16 << 10);
BENCHMARK(encodeAndVerify)->Arg(200)->Arg(16 << 10);
BENCHMARK(encodeAndReceive)->Arg(200)->Arg(16 << 10);
