/*
 * Splits a multipart/form-data body that arrives in pieces of any size and passes its parts to
 * handlers as they are found. feed() appends a piece to the buffer and runs step() until more
 * input is needed; state_ goes from Preamble through Delimiter, Padding and Headers to Body, then
 * back to Delimiter for the next part or on to Epilogue. pos_ marks how far the buffer has been
 * used, and used bytes are dropped at the end of feed(). finish() must follow the last piece,
 * since only it can tell that the body was cut short.
 */
#include "http/multipart.hpp"

#include <algorithm>
#include <utility>

#include "http/header_syntax.hpp"
#include "http/mime.hpp"

namespace quorlane::http {
namespace {

using util::makeError;

// The characters a boundary may use; it may not end with the space.
bool isBoundaryChar(char c) {
  constexpr std::string_view kOthers = "'()+_,-./:=? ";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kOthers.find(c) != std::string_view::npos;
}

enum class Match { Yes, No, Unknown };

// Whether "CRLF--boundary" followed by `rest` ends a part: the boundary text
// may also occur inside content ("--boundaryX"), and only a line that goes
// on with padding, a line end or "--" is a delimiter.
Match delimiterFollowedBy(std::string_view rest) {
  if (rest.empty()) return Match::Unknown;
  char c = rest[0];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return Match::Yes;
  if (c != '-') return Match::No;
  // A single '-' may be the first half of "--", so the decision waits for another byte.
  if (rest.size() == 1) return Match::Unknown;
  return rest[1] == '-' ? Match::Yes : Match::No;
}

bool isHeaderValueByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return c == '\t' || (u >= 0x20 && u != 0x7f);
}

util::Error malformedHeader() { return makeError("multipart: malformed part header"); }

}  // namespace

util::Result<std::string> multipartBoundary(std::string_view contentType) {
  auto media = parseMediaType(contentType);
  // The type comes back in lower case from parseMediaType(), so a plain comparison is enough.
  if (!media || media->type != "multipart/form-data") {
    return makeError("request Content-Type isn't multipart/form-data");
  }
  auto it = media->params.find("boundary");
  if (it == media->params.end()) return makeError("no multipart boundary param in Content-Type");
  const std::string& boundary = it->second;
  if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ' ||
      !std::all_of(boundary.begin(), boundary.end(), isBoundaryChar)) {
    return makeError("multipart: invalid boundary");
  }
  return boundary;
}

std::string PartInfo::header(std::string_view headerName) const {
  for (const Header& h : headers) {
    if (equalsIgnoreCase(h.name, headerName)) return h.value;
  }
  return {};
}

MultipartParser::MultipartParser(std::string_view boundary, Handlers handlers, std::size_t maxHeaderBytes)
    : delimiter_("\r\n--" + std::string(boundary)),
      handlers_(std::move(handlers)),
      maxHeaderBytes_(maxHeaderBytes),
      // The first boundary may open the body with no line break before it;
      // a line break in front lets one search find it like every other.
      buffer_("\r\n") {}

// Remembers the error: later calls of feed() and finish() return it again and do no more work.
util::MaybeError MultipartParser::fail(util::Error error) {
  error_ = std::move(error);
  return error_;
}

util::MaybeError MultipartParser::feed(std::string_view piece) {
  if (error_) return error_;
  if (finished_) return fail(makeError("multipart: data after the end of the body"));
  if (state_ == State::Epilogue) return std::nullopt;
  buffer_.append(piece);
  pos_ = 0;
  util::MaybeError error;
  while (true) {
    auto next = step();
    if (!next) {
      error = fail(next.error());
      break;
    }
    if (*next == Step::NeedMore) break;
  }
  // Dropped once per piece and not in the steps, whose views into the buffer must stay valid. The
  // text given to partData is such a view, so a handler has to copy what it wants to keep.
  buffer_.erase(0, pos_);
  pos_ = 0;
  return error;
}

util::MaybeError MultipartParser::finish() {
  if (error_) return error_;
  if (finished_) return std::nullopt;
  // Set before the state is judged, so that a later feed() is refused; a second finish() repeats
  // an error or reports success again.
  finished_ = true;
  switch (state_) {
    case State::Epilogue:
      return std::nullopt;
    case State::Preamble:
      return fail(makeError("multipart: the boundary does not occur in the body"));
    default:
      return fail(makeError("multipart: the body ended before the closing boundary"));
  }
}

util::Result<MultipartParser::Step> MultipartParser::step() {
  switch (state_) {
    case State::Preamble:
    case State::Body:
      return scanForDelimiter();
    case State::Delimiter:
      return readDelimiterEnd();
    case State::Padding:
      return readPadding();
    case State::Headers:
      return readHeaderLine();
    case State::Epilogue:
      break;
  }
  pos_ = buffer_.size();
  return Step::NeedMore;
}

// Uses up the buffer to `end` and hands the bytes over if they belong to a part. Preamble bytes
// are dropped, and partData isn't called with an empty piece.
util::MaybeError MultipartParser::emit(std::size_t end) {
  std::size_t start = pos_;
  pos_ = end;
  if (state_ != State::Body || end <= start || !handlers_.partData) return std::nullopt;
  return handlers_.partData(std::string_view(buffer_).substr(start, end - start));
}

util::Result<MultipartParser::Step> MultipartParser::scanForDelimiter() {
  std::string_view data(buffer_);
  std::size_t at = data.find(delimiter_, pos_);
  if (at == std::string_view::npos) {
    // Everything but a tail that could be the start of a delimiter is
    // content (or preamble) for certain.
    std::size_t keep = std::min(data.size() - pos_, delimiter_.size() - 1);
    // With boundary "X" the delimiter has 5 bytes, so at most 4 are held back: of "hello" CRLF
    // "--", "hello" goes out and the last 4 bytes wait. If the next piece starts with "X", the
    // delimiter is found whole.
    if (auto e = emit(data.size() - keep)) return *e;
    return Step::NeedMore;
  }
  std::size_t after = at + delimiter_.size();
  switch (delimiterFollowedBy(data.substr(after))) {
    case Match::Unknown:
      // The delimiter itself stays in the buffer, to be found again and judged when the next piece
      // is there.
      if (auto e = emit(at)) return *e;
      return Step::NeedMore;
    case Match::No:
      // The carriage return is content after all. Moving past it is what makes progress; otherwise
      // the next search would find the same place again.
      if (auto e = emit(at + 1)) return *e;
      return Step::Continue;
    case Match::Yes:
      break;
  }
  // The order is what handlers rely on: the last data, then partEnd, then the next part's
  // partBegin. The line break before the boundary belongs to the delimiter and isn't passed on as
  // content.
  if (auto e = emit(at)) return *e;
  if (state_ == State::Body && handlers_.partEnd) {
    if (auto e = handlers_.partEnd()) return *e;
  }
  pos_ = after;
  state_ = State::Delimiter;
  return Step::Continue;
}

util::Result<MultipartParser::Step> MultipartParser::readDelimiterEnd() {
  // No wait for more input is needed: delimiterFollowedBy() has already seen the byte after the
  // boundary and, if it was '-', the second one too.
  if (std::string_view(buffer_).substr(pos_).starts_with("--")) {
    // The closing delimiter: whatever follows is epilogue and is ignored.
    state_ = State::Epilogue;
    pos_ = buffer_.size();
    return Step::NeedMore;
  }
  state_ = State::Padding;
  return Step::Continue;
}

util::Result<MultipartParser::Step> MultipartParser::readPadding() {
  while (pos_ < buffer_.size() && (buffer_[pos_] == ' ' || buffer_[pos_] == '\t')) ++pos_;
  // Padding read so far stays consumed, so the next piece carries on from here.
  if (pos_ == buffer_.size()) return Step::NeedMore;
  // A bare line feed gets this far, as delimiterFollowedBy() accepts it, but the boundary line has
  // to end in CRLF.
  if (buffer_[pos_] != '\r') return makeError("multipart: malformed boundary line");
  if (pos_ + 1 == buffer_.size()) return Step::NeedMore;
  if (buffer_[pos_ + 1] != '\n') return makeError("multipart: malformed boundary line");
  pos_ += 2;
  state_ = State::Headers;
  // Size count and part data start afresh, so nothing of the previous part, such as its filename,
  // carries over.
  headerBytes_ = 0;
  part_ = PartInfo{};
  return Step::Continue;
}

util::Result<MultipartParser::Step> MultipartParser::beginPart() {
  auto disposition = std::find_if(part_.headers.begin(), part_.headers.end(), [](const Header& h) {
    return equalsIgnoreCase(h.name, "Content-Disposition");
  });
  // A part without a disposition has no name; readers of a form skip it.
  if (disposition != part_.headers.end()) {
    auto media = parseMediaType(disposition->value);
    if (!media) return makeError("multipart: malformed Content-Disposition");
    part_.name = media->param("name");
    // Assigned just when the parameter is present, even if empty; otherwise the filename stays as
    // PartInfo starts out.
    if (auto it = media->params.find("filename"); it != media->params.end()) {
      part_.filename = it->second;
    }
  }
  // From here on emit() passes data on. If partBegin returns an error, feed() records it and
  // parsing stops.
  state_ = State::Body;
  if (handlers_.partBegin) {
    if (auto e = handlers_.partBegin(part_)) return *e;
  }
  return Step::Continue;
}

util::Result<MultipartParser::Step> MultipartParser::readHeaderLine() {
  std::string_view data(buffer_);
  std::size_t eol = data.find("\r\n", pos_);
  std::size_t lineBytes = eol == std::string_view::npos ? data.size() - pos_ : eol - pos_ + 2;
  // An unfinished line counts with what has arrived, so a line without an end can't grow the
  // buffer past the limit: with 90 bytes counted and a limit of 100, 12 more are refused. Its
  // bytes are added to headerBytes_ only once it is complete, or they would count twice.
  if (headerBytes_ + lineBytes > maxHeaderBytes_) return makeError("multipart: part headers too large");
  if (eol == std::string_view::npos) return Step::NeedMore;
  headerBytes_ += lineBytes;
  std::string_view line = data.substr(pos_, eol - pos_);
  pos_ = eol + 2;

  // The blank line ends the headers. pos_ is already behind it, so the body starts at the right
  // byte.
  if (line.empty()) return beginPart();

  // Folded continuation lines are obsolete and no browser sends them.
  if (line.front() == ' ' || line.front() == '\t') return malformedHeader();
  std::size_t colon = line.find(':');
  // The token check also refuses an empty name and a space before the colon, as in "Name : x".
  if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return malformedHeader();
  std::string_view value = trimSpace(line.substr(colon + 1));
  // A stray carriage return, line feed or zero byte is refused, while bytes from 0x80 up pass for
  // names in UTF-8.
  if (!std::all_of(value.begin(), value.end(), isHeaderValueByte)) return malformedHeader();
  part_.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(value)});
  return Step::Continue;
}

}  // namespace quorlane::http
