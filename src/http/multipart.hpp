#pragma once
// A streaming multipart/form-data reader. The body is pushed in pieces of
// any size; each part's content leaves through the data callback as soon as
// it is known not to be the start of the next boundary, so memory use stays
// at one piece plus a boundary's length, however large a part is.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"
#include "util/error.hpp"

namespace quorlane::http {

// The boundary of a "multipart/form-data" Content-Type value. Refuses another
// media type and a missing or invalid boundary (1 to 70 characters of the
// permitted set, not ending in a space).
util::Result<std::string> multipartBoundary(std::string_view contentType);

struct PartInfo {
  std::vector<Header> headers;
  std::string name;                     // the Content-Disposition "name"; empty when absent
  std::optional<std::string> filename;  // the "filename" exactly as sent, when given

  std::string header(std::string_view headerName) const;
};

class MultipartParser {
 public:
  // Each callback may refuse to go on by returning an error (a write that
  // failed, a limit the caller enforces); the parser then stops with it.
  struct Handlers {
    std::function<util::MaybeError(const PartInfo&)> partBegin;
    std::function<util::MaybeError(std::string_view)> partData;
    std::function<util::MaybeError()> partEnd;
  };

  // A part's header block may not exceed this (the lines and their CRLFs).
  static constexpr std::size_t kDefaultMaxHeaderBytes = 16 * 1024;

  MultipartParser(std::string_view boundary, Handlers handlers,
                  std::size_t maxHeaderBytes = kDefaultMaxHeaderBytes);

  // Takes the next piece of the body. Once an error has been returned,
  // every later call returns it again.
  util::MaybeError feed(std::string_view piece);
  // The body has ended: an error unless the closing boundary was seen.
  util::MaybeError finish();

 private:
  enum class State { Preamble, Delimiter, Padding, Headers, Body, Epilogue };
  enum class Step { Continue, NeedMore };

  util::Result<Step> step();
  util::Result<Step> scanForDelimiter();
  util::Result<Step> readDelimiterEnd();
  util::Result<Step> readPadding();
  util::Result<Step> readHeaderLine();
  util::Result<Step> beginPart();
  util::MaybeError emit(std::size_t end);
  util::MaybeError fail(util::Error error);

  std::string delimiter_;  // CRLF "--" boundary
  Handlers handlers_;
  std::size_t maxHeaderBytes_;
  State state_ = State::Preamble;
  // Unconsumed input: held-back bytes that may start a delimiter, or a
  // header line still missing its end. `pos_` is how far the current round
  // has consumed.
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t headerBytes_ = 0;
  PartInfo part_;
  std::optional<util::Error> error_;
  bool finished_ = false;
};

}  // namespace quorlane::http
