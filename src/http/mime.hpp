#pragma once
// Media types: the value-with-parameters syntax of Content-Type and
// Content-Disposition, the type of a file from its name, and the type of
// content from its first bytes.

#include <map>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorlane::http {

struct MediaType {
  std::string type;                           // lower case, e.g. "multipart/form-data"
  std::map<std::string, std::string> params;  // names lower case, values unquoted

  // The parameter's value, or empty when absent.
  std::string param(std::string_view name) const;
};

// Parses `type[/subtype] *(; name=value)` where each value is a token or a
// quoted string. Refuses a malformed value and a parameter given twice.
util::Result<MediaType> parseMediaType(std::string_view value);

// The type of a file from a small table of extensions (case-insensitive);
// empty when the extension is unknown.
std::string_view typeByExtension(std::string_view fileName);

// How many leading bytes `sniffContentType` looks at.
inline constexpr std::size_t kSniffLength = 512;

// The type of content judged from its first bytes: a few binary signatures,
// HTML, then plain text when no byte looks binary, else
// "application/octet-stream".
std::string_view sniffContentType(std::string_view head);

}  // namespace quorlane::http
