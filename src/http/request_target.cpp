#include "http/request_target.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/scheme.hpp>

namespace quorlane::http {

namespace {

// Boost.URL's parse_query (1.81) calls strlen on the text it is given,
// length or no length: handed a view into a larger buffer with no NUL right
// after it, it reads past its end. It gets a terminated copy instead.
std::string terminated(std::string_view s) { return std::string(s); }

}  // namespace

std::string wellFormedQuery(std::string_view query) {
  std::string out;
  bool first = true;
  std::size_t pos = 0;
  for (;;) {
    auto amp = query.find('&', pos);
    auto param = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    if (boost::urls::parse_query(terminated(param))) {
      if (!first) out += '&';
      out += param;
      first = false;
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return out;
}

RequestTarget parseRequestTarget(std::string_view target) {
  RequestTarget t;
  if (target == "*") {
    t.form = RequestTarget::Form::Asterisk;
    return t;
  }
  auto q = target.find('?');
  std::string_view beforeQuery = target.substr(0, q);
  if (q != std::string_view::npos) t.query = wellFormedQuery(target.substr(q + 1));
  if (target.starts_with('/')) {
    // Left as the client sent it: the static files decode it themselves,
    // and a route must see exactly what was asked for.
    t.form = RequestTarget::Form::Origin;
    t.path = std::string(beforeQuery);
    return t;
  }
  // The query was taken off first: a malformed parameter must not make the
  // whole target unreadable.
  auto uri = boost::urls::parse_absolute_uri(beforeQuery);
  if (!uri) return RequestTarget{};
  auto scheme = uri->scheme_id();
  if ((scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) ||
      !uri->has_authority() || uri->encoded_host().empty()) {
    return RequestTarget{};
  }
  t.form = RequestTarget::Form::Absolute;
  t.path = uri->encoded_path().empty() ? std::string("/") : std::string(uri->encoded_path());
  t.authority = std::string(uri->encoded_host_and_port());
  return t;
}

}  // namespace quorlane::http
