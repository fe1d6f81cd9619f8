// The real executable under faults an operator will meet: killed in the
// middle of its work, and run out of disk space. Whatever it acknowledged
// must still be there afterwards, and nothing may be left half-written.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "admin/admin_fixture.hpp"
#include "e2e/server_process.hpp"
#include "support/http_client.hpp"
#include "util/crypto.hpp"
#include "util/json.hpp"

namespace quorlane::testing {
namespace {

using util::Json;
using namespace std::chrono_literals;

constexpr const char* kPassword = "fault-test-password";

std::string address(unsigned short port) { return "127.0.0.1:" + std::to_string(port); }

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The payload of the next message of that type, or null once the connection
// is gone (or nothing came for a long while).
Json replyOf(WsClient& ws, const std::string& type) {
  for (;;) {
    auto text = ws.readText(5000ms);
    if (!text) return nullptr;
    Json msg = util::decode(*text);
    if (msg["type"] == type) return msg["payload"];
  }
}

std::string integrityOf(const fs::path& db) {
  SQLite::Database conn(db.string(), SQLite::OPEN_READWRITE);
  return conn.execAndGet("PRAGMA integrity_check").getString();
}

// The admin session cookie ("admin_session=...") of a fresh login.
std::string adminCookie(unsigned short port) {
  auto res =
      httpRequest("127.0.0.1", port, "POST", "/api/admin/login", {{"Content-Type", "application/json"}},
                  std::string(R"({"password":")") + kPassword + R"("})");
  std::string setCookie = res.header("Set-Cookie");
  return setCookie.substr(0, setCookie.find(';'));
}

HttpResult publish(unsigned short port, const std::string& cookie, const std::string& version,
                   const std::string& filename, const std::string& content) {
  Headers headers = multipartHeaders();
  headers.emplace_back("Cookie", cookie);
  return httpRequest("127.0.0.1", port, "POST", "/api/admin/publish_update", headers,
                     multipartBody({{"version", version}, {"file", content, filename}}));
}

std::vector<std::string> temporaryFiles(const fs::path& updates) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(updates)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(".")) names.push_back(name);
  }
  return names;
}

TEST(Faults, KilledDuringRegistrationsAndLoginsKeepsEverythingItAcknowledged) {
  TempDir data;
  std::mutex mu;
  std::vector<std::string> registered;                      // acknowledged registrations
  std::vector<std::pair<std::string, std::string>> tokens;  // acknowledged logins: username, token
  {
    unsigned short port = freePort();
    ServerProcess server(address(port), data.path(), unlimitedRegistrations());
    ASSERT_TRUE(connectWhenReady(port));
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
      clients.emplace_back([&, t] {
        try {
          WsClient ws("127.0.0.1", port);
          for (int i = 0;; ++i) {
            std::string name = "burst" + std::to_string(t) + "_" + std::to_string(i);
            ws.send("register", {{"username", name}, {"password", "secret1"}, {"nickname", name}});
            Json reg = replyOf(ws, "register_result");
            if (reg.is_null()) return;
            if (reg["success"] != true) continue;
            {
              std::lock_guard lock(mu);
              registered.push_back(name);
            }
            ws.send("login", {{"username", name}, {"password", "secret1"}});
            Json login = replyOf(ws, "login_result");
            if (login.is_null()) return;
            if (login["success"] == true) {
              std::lock_guard lock(mu);
              tokens.emplace_back(name, login["token"]);
            }
          }
        } catch (const std::exception&) {
          // The server went away under a write: the burst is over.
        }
      });
    }
    // Kill it once the burst is well under way.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mu);
        if (tokens.size() >= 40) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    server.kill();
    for (auto& c : clients) c.join();
  }
  ASSERT_FALSE(tokens.empty());
  EXPECT_EQ(integrityOf(data.path() / "game.db"), "ok");

  unsigned short port = freePort();
  ServerProcess server(address(port), data.path());
  auto ws = connectWhenReady(port);
  ASSERT_TRUE(ws);
  for (const auto& name : registered) {
    ws->send("login", {{"username", name}, {"password", "secret1"}});
    EXPECT_EQ(replyOf(*ws, "login_result")["success"], true) << name;
  }
  for (const auto& [name, token] : tokens) {
    ws->send("login", {{"token", token}});
    Json reply = replyOf(*ws, "login_result");
    EXPECT_EQ(reply["success"], true) << name;
    EXPECT_EQ(reply["username"], name);
  }
}

TEST(Faults, KilledDuringAnUploadKeepsThePublishedRecord) {
  TempDir data;
  fs::path updates = data.path() / "updates";
  fs::path incoming = data.path() / "updates-incoming";
  std::string before;
  {
    unsigned short port = freePort();
    ServerProcess server(address(port), data.path(), {{"QUORLANE_ADMIN_PASSWORD", kPassword}});
    ASSERT_TRUE(connectWhenReady(port));
    std::string cookie = adminCookie(port);
    ASSERT_EQ(util::decode(publish(port, cookie, "1.0", "old.zip", "old package").body)["ok"], true);
    before = readFile(updates / "latest.json");
    ASSERT_FALSE(before.empty());

    // A large upload that is cut off by the kill: its head and the first
    // megabytes of its file part go out, the rest never does.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    std::string partHead = std::string("--") + kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"new.zip\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n";
    std::string head = "POST /api/admin/publish_update HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                       "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                       "\r\nContent-Length: 67108864\r\n\r\n" + partHead;
    boost::asio::write(socket, boost::asio::buffer(head));
    std::string chunk(64 * 1024, 'z');
    for (int i = 0; i < 32; ++i) boost::asio::write(socket, boost::asio::buffer(chunk));
    bool arriving = false;
    for (int i = 0; i < 500 && !arriving; ++i) {
      for (const auto& name : temporaryFiles(incoming)) {
        arriving = arriving || fs::file_size(incoming / name) > 0;
      }
      if (!arriving) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(arriving) << "the upload never reached its file";
    server.kill();
  }
  EXPECT_EQ(readFile(updates / "latest.json"), before);
  EXPECT_FALSE(fs::exists(updates / "new.zip"));

  // Started again: the leftover of the cut upload is gone, the old record
  // is still what is offered.
  unsigned short port = freePort();
  ServerProcess server(address(port), data.path(), {{"QUORLANE_ADMIN_PASSWORD", kPassword}});
  ASSERT_TRUE(connectWhenReady(port));
  EXPECT_TRUE(temporaryFiles(incoming).empty());
  EXPECT_TRUE(temporaryFiles(updates).empty());
  Json offer = util::decode(httpRequest("127.0.0.1", port, "GET", "/api/update/check?version=0.9").body);
  EXPECT_EQ(offer["latest_version"], "1.0");
  EXPECT_EQ(httpRequest("127.0.0.1", port, "GET", "/updates/old.zip").body, "old package");
}

// A small filesystem of its own, unmounted afterwards.
struct SmallFilesystem {
  explicit SmallFilesystem(const fs::path& at, const char* size) : path(at) {
    fs::create_directories(path);
    std::string options = std::string("size=") + size;
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted = true;
    } else {
      why = std::strerror(errno);
    }
  }
  ~SmallFilesystem() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  fs::path path;
  bool mounted = false;
  std::string why;
};

// Fills the filesystem holding `dir` to the last byte.
void fill(const fs::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string block(64 * 1024, 'f');
  for (std::size_t size = block.size(); size > 0;) {
    if (::write(fd, block.data(), size) < 0) size /= 2;  // the disk is full: try smaller pieces
  }
  ::close(fd);
}

TEST(Faults, FullDiskGivesCleanErrorsAndLosesNothing) {
  TempDir base;
  SmallFilesystem disk(base.path() / "disk", "6m");
  if (!disk.mounted) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why
                 << "); the test needs the right to mount (root in a container without it cannot)";
  }
  fs::path data = disk.path / "data";
  unsigned short port = freePort();
  ServerProcess server(address(port), data, unlimitedRegistrations({{"QUORLANE_ADMIN_PASSWORD", kPassword}}));
  auto ws = connectWhenReady(port);
  ASSERT_TRUE(ws);
  std::string cookie = adminCookie(port);
  ASSERT_EQ(util::decode(publish(port, cookie, "1.0", "old.zip", "old package").body)["ok"], true);
  std::string before = readFile(data / "updates" / "latest.json");

  // A package larger than the disk: refused, nothing of it kept.
  Json big = util::decode(publish(port, cookie, "2.0", "big.zip", std::string(8 * 1024 * 1024, 'b')).body);
  EXPECT_EQ(big["ok"], false);
  EXPECT_TRUE(big["message"].is_string() && !big["message"].get<std::string>().empty());
  EXPECT_FALSE(fs::exists(data / "updates" / "big.zip"));
  EXPECT_TRUE(temporaryFiles(data / "updates").empty());
  EXPECT_TRUE(temporaryFiles(data / "updates-incoming").empty());
  EXPECT_EQ(readFile(data / "updates" / "latest.json"), before);

  // Accounts with the disk full to the last byte: each registration is
  // answered, either done or refused with a reason.
  fill(disk.path / "filler");
  std::vector<std::string> registered;
  int refused = 0;
  for (int i = 0; i < 40; ++i) {
    std::string name = "full" + std::to_string(i);
    ws->send("register", {{"username", name}, {"password", "secret1"}, {"nickname", std::string(32, 'n')}});
    Json reply = replyOf(*ws, "register_result");
    ASSERT_TRUE(reply.is_object()) << "no answer to registration " << i;
    if (reply["success"] == true) {
      registered.push_back(name);
    } else {
      ++refused;
      EXPECT_FALSE(util::str(reply, "message").empty());
    }
  }
  EXPECT_GT(refused, 0) << "the disk never filled up";
  fs::remove(disk.path / "filler");

  // Space again: everything acknowledged is there, and the store works on.
  for (const auto& name : registered) {
    ws->send("login", {{"username", name}, {"password", "secret1"}});
    EXPECT_EQ(replyOf(*ws, "login_result")["success"], true) << name;
  }
  ws->send("register", {{"username", "after"}, {"password", "secret1"}, {"nickname", "a"}});
  EXPECT_EQ(replyOf(*ws, "register_result")["success"], true);
  EXPECT_EQ(integrityOf(data / "game.db"), "ok");
}

}  // namespace
}  // namespace quorlane::testing
