#pragma once
// Where the server is, and what the controller can see of its process.

#include <cstdint>
#include <optional>
#include <string>

#include "ws_connection.hpp"

namespace quorlane::load {

// ws://host:port/path, resolved once on the controlling thread.
std::optional<Target> resolveUrl(const std::string& url, std::string& problem);

// The source address of connection `index` when `addresses` loopback
// addresses (127.0.0.1 upward) share the connections; none when one will do.
std::optional<boost::asio::ip::address> sourceFor(std::size_t index, std::size_t addresses);

// VmRSS of /proc/<pid>/status in bytes, or -1.
std::int64_t residentBytes(int pid);
// VmHWM (the highest VmRSS since the process started) in bytes, or -1.
std::int64_t peakResidentBytes(int pid);
// Entries of /proc/<pid>/fd, or -1.
std::int64_t openDescriptors(int pid);

}  // namespace quorlane::load
