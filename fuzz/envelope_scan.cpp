// The envelope scan against the tree parser it stands in for: for any text,
// both refuse it or both take it; when it is an object, both find the same
// "type" (as `str` reads it) and the same "payload" object (or none), the
// payload's text is a piece of the input, and the scan's tree of it is the
// parser's, down to the kind of every number.
//
// Input: the bytes of one client text message, as they are.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "same_json.hpp"
#include "util/envelope_scanner.hpp"
#include "util/json.hpp"

namespace {

using quorlane::util::EnvelopeScan;
using quorlane::util::Json;

const char* nameOf(EnvelopeScan::Verdict v) {
  switch (v) {
    case EnvelopeScan::Verdict::Invalid:
      return "invalid";
    case EnvelopeScan::Verdict::NotObject:
      return "not an object";
    case EnvelopeScan::Verdict::Object:
      return "object";
  }
  return "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  EnvelopeScan scan(text);
  Json tree = quorlane::util::decode(text);

  auto treeVerdict = tree.is_discarded() ? EnvelopeScan::Verdict::Invalid
                     : tree.is_object()  ? EnvelopeScan::Verdict::Object
                                         : EnvelopeScan::Verdict::NotObject;
  FUZZ_CHECK(scan.verdict() == treeVerdict,
             std::string("the scan says ") + nameOf(scan.verdict()) + ", the parser " + nameOf(treeVerdict));
  if (!tree.is_object()) {
    FUZZ_CHECK(scan.type().empty() && scan.payload().empty(), "a type or payload outside an object");
    return 0;
  }

  std::string type = quorlane::util::str(tree, "type");
  FUZZ_CHECK(scan.type() == type, "type \"" + std::string(scan.type()) + "\", the parser's \"" + type + "\"");

  Json payload = nullptr;
  if (auto p = tree.find("payload"); p != tree.end() && p->is_object()) payload = *p;
  std::string_view span = scan.payload();
  FUZZ_CHECK(
      span.empty() || (span.data() >= text.data() && span.data() + span.size() <= text.data() + text.size()),
      "the payload's text lies outside the input");
  FUZZ_CHECK(span.empty() == payload.is_null(), "a payload found by one and not the other");
  FUZZ_CHECK(quorlane::fuzz::sameJson(scan.payloadTree(), payload),
             "payload " + std::string(span) + ", the parser's " +
                 payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  return 0;
}
