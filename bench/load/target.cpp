#include "target.hpp"

#include <filesystem>
#include <fstream>

#include <boost/asio/ip/tcp.hpp>

namespace quorlane::load {

namespace asio = boost::asio;

std::optional<Target> resolveUrl(const std::string& url, std::string& problem) {
  const std::string scheme = "ws://";
  if (url.rfind(scheme, 0) != 0) {
    problem = "only ws:// URLs are supported: " + url;
    return std::nullopt;
  }
  auto rest = url.substr(scheme.size());
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  Target t;
  t.path = slash == std::string::npos ? "/" : rest.substr(slash);
  t.host = authority;
  std::string host = authority;
  std::string port = "80";
  // A bracketed IPv6 host has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:8080" gives host "::1" and port "8080", and "[::1]" keeps port 80.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':') {
      port = authority.substr(close + 2);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto found = resolver.resolve(host, port, ec);
  if (ec || found.empty()) {
    problem = "cannot resolve " + authority + ": " + ec.message();
    return std::nullopt;
  }
  t.endpoint = found.begin()->endpoint();
  return t;
}

std::optional<asio::ip::address> sourceFor(std::size_t index, std::size_t addresses) {
  if (addresses <= 1) return std::nullopt;
  // Addresses are dealt round robin: with 3 of them, index 4 gives 1 + 4 % 3 = 2, so 127.0.0.2.
  asio::ip::address_v4::bytes_type b{127, 0, 0, static_cast<unsigned char>(1 + index % addresses)};
  return asio::ip::address(asio::ip::address_v4(b));
}

namespace {
// A "Name:   123 kB" line of /proc/<pid>/status in bytes, or -1.
std::int64_t statusBytes(int pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The name includes its colon, so the rest is blanks, digits and " kB"; stoll skips the blanks
    // and stops after the digits. 2048 kB becomes 2097152.
    if (line.rfind(name, 0) == 0) return std::stoll(line.substr(name.size())) * 1024;
  }
  return -1;
}
}  // namespace

std::int64_t residentBytes(int pid) { return statusBytes(pid, "VmRSS:"); }

std::int64_t peakResidentBytes(int pid) { return statusBytes(pid, "VmHWM:"); }

std::int64_t openDescriptors(int pid) {
  std::error_code ec;
  std::int64_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return ec ? -1 : n;
}

}  // namespace quorlane::load
