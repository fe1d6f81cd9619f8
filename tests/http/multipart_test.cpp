/*
 * Feeds form bodies to the multipart parser and compares the parts it reports with the expected
 * ones. A Recorder supplies the callbacks and gathers what they are told into a list of parts, and
 * parse drives a parser through feed for each piece and then finish. The delimiter helpers build
 * the bodies, whole, cut into pieces or damaged. The last tests check that content is passed on as
 * it arrives, that a callback's error stops the parser, and which boundaries are taken from a
 * Content-Type.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/multipart.hpp"

namespace quorlane::http {
namespace {

const std::string kBoundary = "----QuorlaneBoundary7MA4YWxk";

// A part as the callbacks described it, compared field by field.
struct Part {
  std::string name;
  std::optional<std::string> filename;
  std::string contentType;
  std::string data;
  // Set by the end callback alone, so a part whose end was never reported differs from a finished
  // one.
  bool ended = false;

  bool operator==(const Part&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Part& p) {
  return os << "{" << p.name << ", " << p.filename.value_or("<none>") << ", " << p.contentType << ", ["
            << p.data << "], " << (p.ended ? "ended" : "open") << "}";
}

struct Recorder {
  std::vector<Part> parts;

  // The callbacks hold this, so the Recorder must outlive the parser and must not be moved while
  // it runs.
  MultipartParser::Handlers handlers() {
    return {
        [this](const PartInfo& info) -> util::MaybeError {
          parts.push_back(Part{info.name, info.filename, info.header("Content-Type"), "", false});
          return std::nullopt;
        },
        [this](std::string_view data) -> util::MaybeError {
          // Content belongs to the newest part. This relies on the parser announcing a part before
          // its data, since back() on an empty vector is undefined.
          parts.back().data += data;
          return std::nullopt;
        },
        [this]() -> util::MaybeError {
          parts.back().ended = true;
          return std::nullopt;
        },
    };
  }
};

// Feeds the pieces in order, then finishes; the first error stops it.
util::MaybeError parse(const std::vector<std::string_view>& pieces, Recorder& recorder,
                       std::string_view boundary = kBoundary,
                       std::size_t maxHeaderBytes = MultipartParser::kDefaultMaxHeaderBytes) {
  MultipartParser parser(boundary, recorder.handlers(), maxHeaderBytes);
  for (std::string_view piece : pieces) {
    if (auto e = parser.feed(piece)) return e;
  }
  // A feed cannot know that no more bytes will follow, so a body that ends too early can only be
  // told here.
  return parser.finish();
}

std::string line(std::string_view text) { return std::string(text) + "\r\n"; }
std::string firstDelimiter() { return line("--" + kBoundary); }
std::string closeDelimiter() { return "\r\n--" + kBoundary + "--"; }
std::string nextDelimiter() { return "\r\n" + firstDelimiter(); }

// Content that looks like the boundary without being one, with CRLFs that
// must all be kept.
const std::string kTrickyContent = "PK\x03\x04\r\n--" + kBoundary + "X not a boundary\r\n\r\n--" + kBoundary +
                                   "-x\r\n--" + kBoundary.substr(0, 10) + "\r\n\r\n";

// The epilogue repeats a delimiter, which must not open a third part after the closing one. The
// two disposition headers are spelled in different case to show that it does not matter. The
// string is built from the constants above when the program starts, so it has to stay below them.
const std::string kForm = "preamble to ignore\r\n" + firstDelimiter() +
                          line("Content-Disposition: form-data; name=\"version\"") + line("") + "1.2.0" +
                          nextDelimiter() +
                          line("content-disposition: form-data; name=\"file\"; filename=\"client.zip\"") +
                          line("Content-Type: application/zip") + line("") + kTrickyContent +
                          closeDelimiter() + "\r\nepilogue to ignore " + firstDelimiter();

const std::vector<Part> kFormParts = {
    {"version", std::nullopt, "", "1.2.0", true},
    {"file", "client.zip", "application/zip", kTrickyContent, true},
};

TEST(Multipart, SplitAtEveryOffsetGivesTheSameParts) {
  // The cut runs up to and including the size, so an empty first piece and an empty last piece are
  // both tried.
  for (std::size_t cut = 0; cut <= kForm.size(); ++cut) {
    std::string_view all(kForm);
    Recorder r;
    ASSERT_EQ(parse({all.substr(0, cut), all.substr(cut)}, r), std::nullopt) << "cut at " << cut;
    ASSERT_EQ(r.parts, kFormParts) << "cut at " << cut;
  }
  // One byte at a time splits every delimiter and header line at all its positions in a single
  // run, which the two-piece cuts cannot do.
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < kForm.size(); ++i) bytes.push_back(std::string_view(kForm).substr(i, 1));
  Recorder r;
  ASSERT_EQ(parse(bytes, r), std::nullopt);
  EXPECT_EQ(r.parts, kFormParts);
}

TEST(Multipart, WellFormedBodies) {
  struct Case {
    std::string label;
    std::string body;
    std::vector<Part> parts;
  };
  // In the third case the blank line that ends the headers is followed at once by the delimiter's
  // own CRLF, so the content is empty. Spaces and tabs after a boundary are accepted, and a part
  // without a disposition is reported with an empty name. In the Windows path only the backslash
  // before the quote is an escape; the others stay.
  const std::vector<Case> cases = {
      {"no parts at all", "--" + kBoundary + "--", {}},
      {"form without a file part",
       firstDelimiter() + line("Content-Disposition: form-data; name=\"version\"") + line("") + "1.0" +
           closeDelimiter(),
       {{"version", std::nullopt, "", "1.0", true}}},
      {"empty content, padding after the boundary, no disposition",
       line("--" + kBoundary + " \t") + line("X-Note: a") + line("") + closeDelimiter(),
       {{"", std::nullopt, "", "", true}}},
      {"unescaped Windows path and an escaped quote",
       firstDelimiter() + line(R"(Content-Disposition: form-data; name="file"; filename="C:\dir\a\"b.zip")") +
           line("") + "z" + closeDelimiter(),
       {{"file", R"(C:\dir\a"b.zip)", "", "z", true}}},
      {"empty filename is still a filename",
       firstDelimiter() + line("Content-Disposition: form-data; name=file; filename=\"\"") + line("") +
           closeDelimiter(),
       {{"file", "", "", "", true}}},
  };
  for (const auto& c : cases) {
    Recorder r;
    EXPECT_EQ(parse({c.body}, r), std::nullopt) << c.label;
    EXPECT_EQ(r.parts, c.parts) << c.label;
  }
}

TEST(Multipart, MalformedBodiesAreRefused) {
  const std::string field = line("Content-Disposition: form-data; name=\"a\"");
  struct Case {
    std::string label;
    std::string body;
    std::size_t maxHeaderBytes = MultipartParser::kDefaultMaxHeaderBytes;
  };
  // Each body has one fault. In the last, the disposition line takes 42 bytes and fits the bound
  // of 64, and the X-Long line of 110 bytes goes over it. The body cut right after a delimiter is
  // refused because neither a line end nor the closing dashes followed.
  const std::vector<Case> cases = {
      {"body written with another boundary", "--other\r\n" + field + line("") + "x\r\n--other--"},
      {"empty body", ""},
      {"boundary changes after the first part", firstDelimiter() + field + line("") + "x\r\n--other--"},
      {"truncated inside content", firstDelimiter() + field + line("") + "half of it"},
      {"truncated inside headers", firstDelimiter() + "Content-Disposition: form-da"},
      {"truncated right after a delimiter", firstDelimiter() + field + line("") + "x\r\n--" + kBoundary},
      {"header line without a colon",
       firstDelimiter() + line("Content-Disposition form-data") + line("") + closeDelimiter()},
      {"folded header line", firstDelimiter() + field + line(" continued") + line("") + closeDelimiter()},
      {"space inside a header name",
       firstDelimiter() + line("Content Type: x") + line("") + closeDelimiter()},
      {"unterminated quote in the disposition",
       firstDelimiter() + line("Content-Disposition: form-data; name=\"a") + line("") + closeDelimiter()},
      {"junk after the boundary padding",
       line("--" + kBoundary + "  junk") + field + line("") + closeDelimiter()},
      {"bare CR after the boundary", "--" + kBoundary + "\rX" + field + line("") + closeDelimiter()},
      {"headers over the bound",
       firstDelimiter() + field + line("X-Long: " + std::string(100, 'a')) + line("") + closeDelimiter(), 64},
  };
  for (const auto& c : cases) {
    Recorder r;
    EXPECT_NE(parse({c.body}, r, kBoundary, c.maxHeaderBytes), std::nullopt) << c.label;
  }
}

TEST(Multipart, ContentLeavesAsItArrives) {
  Recorder r;
  // Driven by hand and not through parse, so that the recorder can be looked at between two feeds.
  MultipartParser parser(kBoundary, r.handlers());
  ASSERT_EQ(parser.feed(firstDelimiter() + line("Content-Disposition: form-data; name=\"file\"") + line("")),
            std::nullopt);
  const std::string piece(100, 'a');
  std::size_t fed = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(parser.feed(piece), std::nullopt);
    // What was fed less what was recorded is what the parser still holds. A delimiter is a CRLF,
    // two dashes and the 28 characters of the boundary, 32 bytes in all, so a parser that kept
    // whole pieces would fail after the first 100.
    fed += piece.size();
    // Only a tail that could begin the next delimiter may be held back.
    ASSERT_LE(fed - r.parts.back().data.size(), kBoundary.size() + 4);
  }
  ASSERT_EQ(parser.feed(closeDelimiter()), std::nullopt);
  ASSERT_EQ(parser.finish(), std::nullopt);
  EXPECT_EQ(r.parts.back().data, std::string(fed, 'a'));
}

TEST(Multipart, CallbackErrorStopsTheParser) {
  MultipartParser::Handlers handlers;
  // The other callbacks stay unset, so the parser also has to cope with a part whose start nobody
  // listens to.
  handlers.partData = [](std::string_view) -> util::MaybeError { return util::makeError("disk full"); };
  MultipartParser parser(kBoundary, handlers);
  auto first = parser.feed(firstDelimiter() + line("") + "data" + closeDelimiter());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->message, "disk full");
  // The error sticks: a later feed returns the same message and does not resume in the middle of a
  // part.
  auto later = parser.feed("more");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->message, "disk full");
}

TEST(MultipartBoundary, FromContentType) {
  struct Case {
    std::string contentType;
    std::optional<std::string> boundary;  // nothing: refused
  };
  // MIME allows a boundary of at most 70 characters, so 70 pass and 71 do not. A space may stand
  // inside a quoted boundary but not at its end, and @ is not a boundary character. The type and
  // the parameter name match in either case.
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b:c\"", "a b:c"},
      {"multipart/form-data; boundary=" + std::string(70, 'x'), std::string(70, 'x')},
      {"multipart/form-data; boundary=" + std::string(71, 'x'), std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"abc \"", std::nullopt},
      {"multipart/form-data; boundary=\"a@b\"", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = multipartBoundary(c.contentType);
    if (c.boundary) {
      // Ends the test on an error, because the value read next exists only on success.
      ASSERT_TRUE(got.ok()) << c.contentType << ": " << got.error().message;
      EXPECT_EQ(*got, *c.boundary);
    } else {
      EXPECT_FALSE(got.ok()) << c.contentType;
    }
  }
}

}  // namespace
}  // namespace quorlane::http
