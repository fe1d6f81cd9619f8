#include "http/beast_message.hpp"

#include "http/http_date.hpp"
#include "http/request_target.hpp"

namespace quorlane::http {

namespace bhttp = boost::beast::http;

Request toRequest(const bhttp::request<bhttp::string_body>& req, std::string remoteAddress) {
  Request out;
  out.method = std::string(req.method_string());
  out.target = std::string(req.target());
  RequestTarget target = parseRequestTarget(out.target);
  out.path = std::move(target.path);
  out.query = std::move(target.query);
  bool absolute = target.form == RequestTarget::Form::Absolute;
  for (const auto& field : req) {
    // A host named in the target overrides the Host header.
    if (absolute && field.name() == bhttp::field::host) continue;
    out.headers.push_back(Header{std::string(field.name_string()), std::string(field.value())});
  }
  // Added once, whether the client sent no Host header, one or several.
  if (absolute) out.headers.push_back(Header{"Host", std::move(target.authority)});
  out.body = req.body();
  out.remoteAddress = std::move(remoteAddress);
  return out;
}

bhttp::response<bhttp::string_body> toBeast(Response& resp, unsigned version, bool keepAlive) {
  bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(resp.status), version};
  for (auto& h : resp.headers) out.insert(h.name, h.value);
  // A 304 or 204 has no content, and a Content-Length on a 304 would have
  // to be the length of the 200 it stands for, not 0.
  const bool bodiless = resp.status == 304 || resp.status == 204;
  if (!bodiless && !resp.filePath.empty()) {
    out.content_length(resp.fileLength);
  } else if (!bodiless && !out.has_content_length()) {
    out.content_length(resp.body.size());
  }
  if (!bodiless && !resp.headOnly && resp.filePath.empty()) out.body() = std::move(resp.body);
  out.keep_alive(keepAlive && !resp.close);
  // Every final answer says when it was made; a handler's own wins.
  if (out.find(bhttp::field::date) == out.end()) out.set(bhttp::field::date, httpDateNow());
  return out;
}

}  // namespace quorlane::http
