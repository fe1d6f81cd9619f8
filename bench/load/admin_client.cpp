#include "admin_client.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace quorlane::load {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

int AdminClient::request(const std::string& method, const std::string& path, const std::string& body,
                         std::string& answer, std::string& problem) {
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(target_.endpoint);
    bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), path, 11};
    req.set(bhttp::field::host, target_.host);
    if (!cookie_.empty()) req.set(bhttp::field::cookie, cookie_);
    if (!body.empty()) req.set(bhttp::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    bhttp::write(stream, req);
    beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(stream, buffer, res);
    for (const auto& field : res.base()) {
      if (field.name() != bhttp::field::set_cookie) continue;
      std::string value(field.value());
      auto end = value.find(';');
      auto pair = value.substr(0, end);
      if (pair.rfind("admin_session=", 0) == 0 && pair.size() > 14) cookie_ = pair;
    }
    beast::error_code ec;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    answer = res.body();
    return static_cast<int>(res.result_int());
  } catch (const std::exception& e) {
    problem = path + ": " + e.what();
    return -1;
  }
}

bool AdminClient::login(const std::string& password, std::string& problem) {
  std::string answer;
  int status = request("POST", "/api/admin/login", util::encode({{"password", password}}), answer, problem);
  if (status != 200 || !util::boolean(util::decode(answer), "ok")) {
    if (problem.empty()) problem = "admin login refused";
    return false;
  }
  return true;
}

std::optional<util::Json> AdminClient::stats(std::string& problem) {
  std::string answer;
  int status = request("GET", "/api/admin/stats", "", answer, problem);
  auto j = util::decode(answer);
  if (status != 200 || !j.is_object()) {
    if (problem.empty()) problem = "/api/admin/stats answered " + std::to_string(status);
    return std::nullopt;
  }
  return j;
}

}  // namespace quorlane::load
