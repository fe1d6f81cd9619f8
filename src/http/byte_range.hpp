#pragma once
// What a Range header asks of a file of a known size. Only single byte
// ranges are answered as such: a request for several ranges gets the whole
// file, which the protocol allows and which spares us multipart/byteranges.

#include <cstdint>
#include <string_view>

namespace quorlane::http {

struct ByteRangeDecision {
  enum class Kind {
    Whole,          // no usable Range: send the whole file with 200
    Partial,        // send [offset, offset + length) with 206
    Unsatisfiable,  // 416 with "bytes */size"
  };
  Kind kind = Kind::Whole;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// A header in another unit or with a malformed range is ignored (the whole
// file), as is any Range on an empty file, which would otherwise make every
// ranged request for it fail.
ByteRangeDecision decideByteRange(std::string_view rangeHeader, std::uint64_t size);

}  // namespace quorlane::http
