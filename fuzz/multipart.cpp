// The multipart/form-data reader, fed the way the socket feeds it: in pieces
// of arbitrary sizes. The same body read whole and read in pieces must give
// the same parts, the same bytes and the same outcome, and the callbacks must
// always come in the order begin, data..., end.
//
// Input: one byte for the piece size, one for the part-header limit, the
// Content-Type value up to the first newline, then the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "http/multipart.hpp"

namespace {

using quorlane::http::MultipartParser;
using quorlane::http::PartInfo;
using quorlane::util::MaybeError;

struct Part {
  std::string name;
  std::optional<std::string> filename;
  std::size_t headerCount = 0;
  std::string data;
  bool ended = false;
  bool operator==(const Part&) const = default;
};

struct Reading {
  std::vector<Part> parts;
  std::optional<std::string> error;
  bool operator==(const Reading&) const = default;
};

MultipartParser::Handlers recorder(Reading& r) {
  return {
      [&r](const PartInfo& info) -> MaybeError {
        FUZZ_CHECK(r.parts.empty() || r.parts.back().ended, "a part began before the last one ended");
        r.parts.push_back(Part{info.name, info.filename, info.headers.size(), "", false});
        return std::nullopt;
      },
      [&r](std::string_view data) -> MaybeError {
        FUZZ_CHECK(!r.parts.empty() && !r.parts.back().ended, "data outside a part");
        FUZZ_CHECK(!data.empty(), "an empty data callback");
        r.parts.back().data += data;
        return std::nullopt;
      },
      [&r]() -> MaybeError {
        FUZZ_CHECK(!r.parts.empty() && !r.parts.back().ended, "a part ended twice or never began");
        r.parts.back().ended = true;
        return std::nullopt;
      },
  };
}

Reading read(std::string_view boundary, std::string_view body, std::size_t pieceSize,
             std::size_t maxHeaderBytes) {
  Reading r;
  MultipartParser parser(boundary, recorder(r), maxHeaderBytes);
  MaybeError error;
  for (std::size_t at = 0; at < body.size() && !error; at += pieceSize) {
    error = parser.feed(body.substr(at, pieceSize));
  }
  if (!error) error = parser.finish();
  if (error) {
    r.error = error->message;
    // A stopped parser keeps answering with its error.
    FUZZ_CHECK(parser.feed("x") && parser.feed("x")->message == error->message, "an error was forgotten");
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t pieceSize = 1 + data[0] % 32;
  static constexpr std::size_t kHeaderLimits[] = {MultipartParser::kDefaultMaxHeaderBytes, 8, 40, 200};
  std::size_t maxHeaderBytes = kHeaderLimits[data[1] % 4];
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::size_t eol = rest.find('\n');
  if (eol == std::string_view::npos) return 0;
  auto boundary = quorlane::http::multipartBoundary(rest.substr(0, eol));
  if (!boundary) return 0;
  std::string_view body = rest.substr(eol + 1);

  Reading whole = read(*boundary, body, body.size() + 1, maxHeaderBytes);
  Reading pieces = read(*boundary, body, pieceSize, maxHeaderBytes);
  FUZZ_CHECK(whole == pieces,
             "the body read in pieces of " + std::to_string(pieceSize) + " differs from the body read whole");
  if (!whole.error) {
    for (const Part& p : whole.parts) FUZZ_CHECK(p.ended, "a finished body left a part open");
  }
  return 0;
}
