#pragma once
// Writing answers on an HTTP connection, each write under a deadline.
// Includes Beast: only the server's own files include this.

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/message.hpp"

namespace quorlane::http {

// The deadline of the stream's next reads and writes; zero means none.
void armTimeout(boost::beast::tcp_stream& stream, std::chrono::milliseconds timeout);

// Writes the answer, a file answer in chunks. Each write has `timeout`: a
// peer that stops taking the answer (a download left hanging) gives its
// connection up, while a slow one that keeps taking it is served to the
// end. False when the connection failed.
boost::asio::awaitable<bool> writeResponse(boost::beast::tcp_stream& stream, Response& resp, unsigned version,
                                           bool keepAlive, std::chrono::milliseconds timeout);

// "100 Continue"; false when the connection failed.
boost::asio::awaitable<bool> writeContinue(boost::beast::tcp_stream& stream, unsigned version,
                                           std::chrono::milliseconds timeout);

// Answers with a plain-text error and closes.
boost::asio::awaitable<void> writeError(boost::beast::tcp_stream& stream, int status, std::string body,
                                        std::chrono::milliseconds timeout);

// Stops sending and reads what the peer still sends, for a moment, so that
// the close that follows does not destroy an answer already on its way.
boost::asio::awaitable<void> drainInput(boost::beast::tcp_stream& stream);

}  // namespace quorlane::http
