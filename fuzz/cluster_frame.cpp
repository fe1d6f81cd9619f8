// What reaches an instance's channel and its directory reads, any bytes:
// frames and signed values are decoded and judged as the link does, and
// nothing but what was signed with the secret is ever accepted.
//
// Input: one byte for the mode, then
//   mode 0: the rest as the bytes of one frame, then of one signed value;
//   mode 1: a genuine frame built from the input - one byte for the sender's
//           length (1 to 64), the sender, 8 bytes of epoch, 8 of sequence,
//           2 bytes of a position and 1 of a change, the rest the bundle -
//           then changed at that position (or cut there, for change 0): the
//           changed frame is refused, the unchanged one reads back whole.
// Every accepted frame goes through the receiving side's judgement and its
// bundle is split, as the subscriber does.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/bundle.hpp"
#include "cluster/frame.hpp"
#include "cluster/link_counters.hpp"
#include "cluster/mac.hpp"
#include "cluster/reception.hpp"
#include "cluster/signed_value.hpp"
#include "fuzz_check.hpp"
#include "util/log.hpp"

namespace {

using namespace quorlane::cluster;

constexpr const char* kFuzzSecret = "fuzzing secret";
constexpr std::string_view kSelf = "me";

std::uint64_t take64(std::string_view& in) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8 && !in.empty(); ++i) {
    v = (v << 8) | static_cast<unsigned char>(in[0]);
    in.remove_prefix(1);
  }
  return v;
}

void judge(Reception& reception, std::string_view bytes) {
  auto out = reception.receive(bytes);
  if (out.verdict != Reception::Verdict::Deliver) return;
  std::vector<std::string_view> messages;
  splitBundle(out.frame.bundle, messages);
  for (auto m : messages) {
    FUZZ_CHECK(m.data() >= bytes.data() && m.data() + m.size() <= bytes.data() + bytes.size(),
               "a message outside the frame");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = (quorlane::util::initLogging(), quorlane::util::setLogLevel("error"), true);
  (void)once;
  static Mac mac(kFuzzSecret);
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  LinkCounters counters;
  Reception reception(std::string(kSelf), kFuzzSecret, counters);

  if (data[0] % 2 == 0) {
    FUZZ_CHECK(!decodeFrame(mac, kSelf, in).has_value(), "a frame nobody signed was accepted");
    FUZZ_CHECK(!openValue(mac, "quorlane:rooms:x", in).has_value(), "a value nobody signed was accepted");
    judge(reception, in);
    FUZZ_CHECK(counters.snapshot().forged == 1, "an unsigned frame was not counted as forged");
    return 0;
  }

  if (in.empty()) return 0;
  std::size_t senderLength = 1 + static_cast<unsigned char>(in[0]) % kLongestInstanceId;
  in.remove_prefix(1);
  std::string sender(in.substr(0, senderLength));
  in.remove_prefix(sender.size());
  if (sender.empty()) return 0;
  FrameView sent{sender, take64(in), take64(in), {}};
  std::size_t position = 0;
  for (int i = 0; i < 2 && !in.empty(); ++i) {
    position = (position << 8) | static_cast<unsigned char>(in[0]);
    in.remove_prefix(1);
  }
  unsigned char change = 0;
  if (!in.empty()) {
    change = static_cast<unsigned char>(in[0]);
    in.remove_prefix(1);
  }
  sent.bundle = in;
  const std::string genuine = encodeFrame(mac, kSelf, sent);
  auto back = decodeFrame(mac, kSelf, genuine);
  FUZZ_CHECK(back.has_value(), "a genuine frame was refused");
  FUZZ_CHECK(back->sender == sent.sender && back->epoch == sent.epoch && back->sequence == sent.sequence &&
                 back->bundle == sent.bundle,
             "a frame read back otherwise");

  std::string changed = genuine;
  position %= changed.size();
  if (change == 0) {
    changed.resize(position);
  } else {
    changed[position] = static_cast<char>(changed[position] ^ change);
  }
  FUZZ_CHECK(!decodeFrame(mac, kSelf, changed).has_value(), "a changed frame was accepted");
  FUZZ_CHECK(!decodeFrame(mac, "other", genuine).has_value(), "a frame was accepted by another instance");
  judge(reception, changed);
  judge(reception, genuine);
  judge(reception, genuine);
  auto counts = counters.snapshot();
  FUZZ_CHECK(counts.forged == 1, "a changed frame was not counted as forged");
  // Epoch 0 and sequence 0 are never sent; any other genuine frame is
  // delivered once.
  if (sent.epoch == 0) {
    FUZZ_CHECK(counts.stale == 2, "a frame of epoch 0 was not stale");
  } else {
    FUZZ_CHECK(counts.duplicate == (sent.sequence == 0 ? 2u : 1u),
               "a frame judged twice was not a duplicate once");
    FUZZ_CHECK(counts.gaps == (sent.sequence > 1 ? 1u : 0u), "a first frame past 1 was no gap");
  }
  return 0;
}
