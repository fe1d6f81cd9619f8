#include "admin/query_params.hpp"

#include <cstdint>

#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

namespace quorlane::admin {

std::optional<std::string> queryParam(const std::string& query, std::string_view key) {
  if (!boost::urls::parse_query(query)) return std::nullopt;
  boost::urls::encoding_opts opt;
  opt.space_as_plus = true;
  boost::urls::params_view params(query, opt);
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  return std::string((*it).value);
}

std::int64_t queryNumber(const std::string& query, std::string_view key, std::int64_t fallback) {
  auto text = queryParam(query, key);
  if (!text || text->empty() || text->size() > 18) return fallback;
  std::int64_t n = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return fallback;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace quorlane::admin
