#pragma once
// The request target of a request line, taken apart for routing: the path
// the router sees and the query the handlers see, whichever of the forms a
// client sends.

#include <string>
#include <string_view>

namespace quorlane::http {

struct RequestTarget {
  enum class Form {
    Origin,    // "/path?query", what browsers and the game's clients send
    Absolute,  // "http://host:8080/path?query", what proxies send
    Asterisk,  // "*", the server as a whole (OPTIONS only)
    Invalid,   // anything else: authority-form, other schemes, garbage
  };
  Form form = Form::Invalid;
  // Still percent-encoded; "/" for an absolute target without a path, empty
  // for the asterisk and invalid forms.
  std::string path;
  // Without '?'; only its well-formed parameters (see wellFormedQuery).
  std::string query;
  // "host[:port]" of an absolute target, which stands in for the Host
  // header: a client that names the host in the target means that one.
  std::string authority;
};

RequestTarget parseRequestTarget(std::string_view target);

// The query with every malformed parameter (a bad percent escape, a
// character a query may not hold) left out, the others unchanged and in
// their order. One stray byte from a client then costs that parameter
// alone instead of making the whole query unreadable.
std::string wellFormedQuery(std::string_view query);

}  // namespace quorlane::http
