/*
 * Sends answers over one Beast stream: an in-memory body goes out in a single write, a file body
 * as a header followed by chunks read from disk. Socket failures arrive as error codes and leave
 * as a bool instead of an exception. The deadline lives in the stream and outlasts a call, so each
 * function sets its own before it waits, and writeError finishes by draining the peer's input
 * under a separate one.
 */
#include "http/response_writer.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "http/beast_message.hpp"

namespace quorlane::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kFileChunk = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};

}  // namespace

void armTimeout(beast::tcp_stream& stream, std::chrono::milliseconds timeout) {
  if (timeout.count() > 0) {
    stream.expires_after(timeout);
  } else {
    // A deadline stays on the stream until it is replaced, so zero has to clear the one an earlier
    // call left behind.
    stream.expires_never();
  }
}

asio::awaitable<bool> writeContinue(beast::tcp_stream& stream, unsigned version,
                                    std::chrono::milliseconds timeout) {
  bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, version};
  beast::error_code ec;
  armTimeout(stream, timeout);
  co_await bhttp::async_write(stream, cont, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// The peer may still be sending: closing with unread data makes the kernel
// reset the connection, and the peer would lose the answer, so the rest of
// its input is read and dropped for a moment first.
asio::awaitable<void> writeError(beast::tcp_stream& stream, int status, std::string body,
                                 std::chrono::milliseconds timeout) {
  Response r = Response::text(status, std::move(body));
  r.close = true;
  // When the answer could not be written there is nothing left to protect, so draining is skipped.
  if (!co_await writeResponse(stream, r, 11, false, timeout)) co_return;
  co_await drainInput(stream);
}

asio::awaitable<void> drainInput(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  // Set once, outside the loop: the whole drain shares these 500 ms, however slowly bytes trickle
  // in. The loop also ends on an error, at the end of the peer's input, or once 1 MiB has been
  // dropped.
  stream.expires_after(std::chrono::milliseconds(500));
  std::array<char, 4096> sink{};
  std::size_t drained = 0;
  while (!ec && drained < (1u << 20)) {
    drained +=
        co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<bool> writeResponse(beast::tcp_stream& stream, Response& resp, unsigned version,
                                    bool keepAlive, std::chrono::milliseconds timeout) {
  beast::error_code ec;
  armTimeout(stream, timeout);
  std::unique_ptr<std::FILE, FileCloser> file;
  if (!resp.filePath.empty() && !resp.headOnly) {
    file.reset(std::fopen(resp.filePath.c_str(), "rb"));
    // Opened and positioned before any header is sent, because a failure here can still become a
    // 500; once the header is out, the status is fixed.
    if (!file || std::fseek(file.get(), static_cast<long>(resp.fileOffset), SEEK_SET) != 0) {
      Response err = Response::text(500, "500 Internal Server Error");
      err.close = true;
      auto out = toBeast(err, version, false);
      co_await bhttp::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
      co_return false;
    }
  }
  auto out = toBeast(resp, version, keepAlive);
  if (resp.filePath.empty()) {
    bhttp::response_serializer<bhttp::string_body> sr(out);
    if (resp.headOnly) {
      co_await bhttp::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await bhttp::async_write(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return !ec;
  }
  bhttp::response_serializer<bhttp::string_body> sr(out);
  co_await bhttp::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
  // A head-only file answer must leave here: its file was never opened, and the loop below would
  // read from a null handle.
  if (ec || resp.headOnly) co_return !ec;
  // Files go out in chunks so that a large package never sits in memory.
  std::vector<char> chunk(kFileChunk);
  std::uint64_t left = resp.fileLength;
  while (left > 0) {
    // A fileLength of 150000 gives reads of 65536, 65536 and 18928 bytes; the cap keeps a partial
    // answer from running past its end.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    std::size_t got = std::fread(chunk.data(), 1, want, file.get());
    if (got == 0) co_return false;  // the file shrank under us: the length is now a lie
    armTimeout(stream, timeout);
    co_await asio::async_write(stream, asio::buffer(chunk.data(), got),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    left -= got;
  }
  co_return true;
}

}  // namespace quorlane::http
