/*
 * Serves two routes on a thread of its own, one answering from the complete body and one through a
 * reader that counts bytes without keeping them. The constructor adds the routes and listens
 * before it starts the thread, so a failure to listen throws while there is no thread to join.
 */
#include "limited_server.hpp"

#include <memory>
#include <stdexcept>
#include <string>

namespace quorlane::testing {

namespace {

class CountingReader : public http::BodyReader {
 public:
  util::MaybeError onData(std::string_view piece) override {
    bytes_ += piece.size();
    return std::nullopt;
  }
  void onEnd(util::MaybeError error, http::Respond respond) override {
    respond(error ? http::Response::text(400, error->message)
                  : http::Response::text(200, "streamed " + std::to_string(bytes_)));
  }

 private:
  std::size_t bytes_ = 0;
};

}  // namespace

LimitedServer::LimitedServer(const http::ServerLimits& limits) : server_(io_, router_, limits) {
  router_.handle("/", [](const http::Request& r) {
    return http::Response::text(200, "read " + std::to_string(r.body.size()) + " for " + r.header("Host"));
  });
  router_.handleStream(
      "/upload", [](http::Request&&) -> std::variant<http::Response, std::unique_ptr<http::BodyReader>> {
        return std::make_unique<CountingReader>();
      });
  if (auto err = server_.listen("127.0.0.1:0")) throw std::runtime_error("limited server: " + err->message);
  thread_ = std::thread([this] { io_.run(); });
}

LimitedServer::~LimitedServer() {
  // The loop has to stop first, or the join could wait forever; the join then ends the thread
  // before the members it uses are destroyed.
  io_.stop();
  thread_.join();
}

}  // namespace quorlane::testing
