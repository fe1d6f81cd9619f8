// One incoming text frame, any bytes, dispatched into a hub whose room has a
// running match (see hub_world.hpp), the way a client's reading loop hands
// it over; then everything it set off runs, and the hub is checked: every
// message sent is an envelope, every match holds together, and no match is
// left waiting for a bot, a settlement or a continuation that never came
// back.
//
// Input: one byte for the table (bit 0: a dropped player is taken over at
// once; then the number of seats, 3 to 5; the rest seeds the deal), then
// events. An event is one byte: its low two bits are the kind and the next
// two the client slot. Kinds 0 and 1 send the rest of the line as a text
// frame, in which "@R" stands for the match's room ID and "@C0" to "@C9"
// for a card of the sender's hand (see HubWorld::frame); 2 drops the
// client's connection; 3 connects a new client in a free slot. Slots 0 and 1
// hold the two humans of the match (1 is logged in as "bea", password
// "pass1234"), slot 2 a human in the lobby, slot 3 is free.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hub_world.hpp"
#include "util/log.hpp"

namespace {

constexpr int kMaxEvents = 64;

std::string takeLine(std::string_view& rest) {
  std::size_t eol = rest.find('\n');
  std::string line(rest.substr(0, eol));
  rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Thousands of matches a second would drown the fuzzer's own output.
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  quorlane::fuzz::WorldOptions options;
  options.takeoverAtOnce = (data[0] & 1) != 0;
  options.seats = 3 + (data[0] >> 1) % 3;
  options.seed = data[0] >> 3;
  quorlane::fuzz::HubWorld world(options);
  world.check();

  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (int n = 0; n < kMaxEvents && !rest.empty(); ++n) {
    const auto event = static_cast<std::uint8_t>(rest.front());
    rest.remove_prefix(1);
    const std::size_t slot = (event / 4u) % quorlane::fuzz::HubWorld::kSlots;
    switch (event % 4) {
      case 2:
        world.disconnect(slot);
        break;
      case 3:
        world.connect(slot);
        break;
      default:
        world.frame(slot, takeLine(rest));
        break;
    }
    world.check();
  }
  return 0;
}
