#include "http/host_field.hpp"

#include <string>

#include <boost/url/parse.hpp>

namespace quorlane::http {

bool isValidHostValue(std::string_view value) {
  if (value.empty()) return true;
  // A terminated copy: Boost.URL 1.81 reads some texts up to a NUL whatever
  // length it is given (see request_target.cpp).
  const std::string text(value);
  auto authority = boost::urls::parse_authority(text);
  return authority && !authority->has_userinfo();
}

bool hostFieldsAcceptable(std::size_t count, std::string_view first, unsigned version) {
  if (count > 1) return false;
  if (count == 0) return version < 11;
  return isValidHostValue(first);
}

}  // namespace quorlane::http
