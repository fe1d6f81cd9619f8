// guess: password guessing, as fast as the server answers, from one or more
// loopback source addresses (--source-addresses, 127.0.0.1 upward; each
// address has a few connections of its own). Player logins go over
// WebSocket, each connection sending its next wrong password when the last
// was answered, the guesses spread over --guess-accounts usernames (the
// first one registered by the tool beforehand); admin logins are posted over
// keep-alive HTTP. The figure is the password checks per second the server
// accepted: answers that were not a throttle's refusal ("尝试次数过多..."
// for players, status 429 for the admin). A server without throttling
// checks every guess; one that throttles answers a few, then refuses.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "attack_io.hpp"
#include "core/http_response_reader.hpp"
#include "io_pool.hpp"
#include "report.hpp"
#include "scenarios.hpp"
#include "target.hpp"
#include "ws_probe.hpp"

namespace quorlane::load {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using util::Json;

namespace {

// Each connection's messages are rate-limited by the server, so a guesser
// opens many; one address may hold a few hundred.
constexpr std::size_t kConnectionsPerAddress = 4;
constexpr std::size_t kConnectionsOfOneAddress = 200;
// A connection the server closed is opened again, up to this many times.
constexpr std::size_t kMostReconnects = 20;
// After the deadline, answers still owed are waited for this long.
constexpr auto kWindUp = std::chrono::seconds(10);
constexpr auto kGiveUp = std::chrono::milliseconds(500);
constexpr const char* kVictim = "guess-victim";
constexpr const char* kVictimPassword = "guess-right-password";

struct Tally {
  std::atomic<std::uint64_t> checked{0};
  std::atomic<std::uint64_t> refused{0};
  std::atomic<std::uint64_t> accepted{0};  // the right password: never, here
  std::atomic<std::uint64_t> unanswered{0};
  std::atomic<std::uint64_t> reconnects{0};
  std::atomic<std::size_t> running{0};
};

std::string username(std::size_t guess, std::size_t accounts) {
  std::size_t n = guess % accounts;
  return n == 0 ? std::string(kVictim) : "guess-other-" + std::to_string(n);
}

bool throttleRefusal(const Json& payload) {
  return util::str(payload, "message").rfind("尝试次数过多", 0) == 0;
}

// One player connection: a login, its answer, the next login, until the
// deadline; a closed connection is opened again (a bounded number of times).
class PlayerGuesser {
 public:
  PlayerGuesser(asio::io_context& io, Target target, TimePoint deadline, Tally& tally, std::size_t accounts,
                std::size_t seed)
      : io_(io),
        target_(std::move(target)),
        deadline_(deadline),
        tally_(tally),
        accounts_(accounts),
        guess_(seed) {}

  // On the guesser's io thread.
  void start() {
    ++tally_.running;
    connect();
  }
  void drop() {
    finish();
    probe_.reset();
  }

 private:
  void connect() {
    probe_ = std::make_unique<WsProbe>();
    probe_->setHook([this](const Json& message, std::size_t) { answered(message); });
    probe_->open(io_, target_);
    sendNext();
    watchClose();
  }

  void sendNext() {
    ++guess_;
    waiting_ = true;
    sentAt_ = Clock::now();
    probe_->send(
        {{"type", "login"},
         {"payload",
          {{"username", username(guess_, accounts_)}, {"password", "guess-" + std::to_string(guess_)}}}});
  }

  void answered(const Json& message) {
    if (util::str(message, "type") != "login_result") return;
    waiting_ = false;
    const Json& payload = jsonField(message, "payload");
    if (util::boolean(payload, "success")) {
      ++tally_.accepted;
    } else if (throttleRefusal(payload)) {
      ++tally_.refused;
    } else {
      ++tally_.checked;
    }
    if (Clock::now() < deadline_) {
      asio::post(io_, [this] { sendNext(); });
    } else {
      finish();
    }
  }

  // The probe has no close hook: a timer looks in on it. A login left
  // unanswered (the server dropped it over the connection's message rate)
  // is given up after a while and the next one sent, as a guesser would.
  void watchClose() {
    asio::co_spawn(
        io_,
        [this]() -> asio::awaitable<void> {
          WsProbe* mine = probe_.get();
          for (;;) {
            co_await waitUntil(
                [&] { return done_ || mine->closed() || (waiting_ && Clock::now() - sentAt_ > kGiveUp); },
                deadline_ + kWindUp);
            if (done_ || probe_.get() != mine) co_return;
            if (mine->closed() || Clock::now() >= deadline_) break;
            if (!waiting_) continue;
            ++tally_.unanswered;
            sendNext();
          }
          if (waiting_) ++tally_.unanswered;
          waiting_ = false;
          if (mine->closed() && Clock::now() < deadline_ && reconnects_ < kMostReconnects) {
            ++reconnects_;
            ++tally_.reconnects;
            connect();
          } else {
            finish();
          }
        },
        asio::detached);
  }

  void finish() {
    if (done_) return;
    done_ = true;
    if (waiting_) ++tally_.unanswered;
    --tally_.running;
  }

  asio::io_context& io_;
  Target target_;
  TimePoint deadline_;
  Tally& tally_;
  std::size_t accounts_;
  std::size_t guess_;
  std::unique_ptr<WsProbe> probe_;
  bool waiting_ = false;
  TimePoint sentAt_{};
  bool done_ = false;
  std::size_t reconnects_ = 0;
};

std::string adminRequest(const Target& target, std::size_t guess) {
  std::string body = util::encode({{"password", "guess-" + std::to_string(guess)}});
  return "POST /api/admin/login HTTP/1.1\r\nHost: " + target.host +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// One admin connection: wrong passwords over keep-alive until the deadline.
asio::awaitable<void> guessAdmin(Target target, TimePoint deadline, Tally& tally, std::size_t seed) {
  tcp::socket socket(co_await asio::this_coro::executor);
  bool connected = false;
  std::size_t connections = 0;
  std::string pending;
  for (std::size_t guess = seed; Clock::now() < deadline; ++guess) {
    if (!connected) {
      if (connections++ > kMostReconnects) break;
      if (connections > 1) ++tally.reconnects;
      ErrorCode ignored;
      socket.close(ignored);
      if (co_await connectBy(socket, target, deadline)) {
        co_await pause(std::chrono::milliseconds(100));
        continue;
      }
      connected = true;
      pending.clear();
    }
    ErrorCode ec = co_await writeBy(socket, adminRequest(target, guess), deadline + kWindUp);
    std::optional<HttpResponse> answer;
    while (!ec && !(answer = takeResponse(pending, false))) {
      auto [rec, n] = co_await readBy(socket, pending, 4096, deadline + kWindUp);
      ec = rec;
      if (ec && ec != asio::error::operation_aborted) answer = takeResponse(pending, true);
    }
    if (!answer) {
      ++tally.unanswered;
    } else if (answer->status == 429) {
      ++tally.refused;
    } else if (util::boolean(util::decode(answer->body), "ok")) {
      ++tally.accepted;
    } else {
      ++tally.checked;
    }
    if (ec || (answer && answer->close)) connected = false;
  }
  --tally.running;
}

// The victim's account, so that guesses at it are checked against a real
// password hash; false when the server did not answer.
bool registerVictim(IoPool& pool, const Target& target) {
  std::atomic<bool> answered{false};
  auto probe = std::make_shared<WsProbe>();
  asio::post(pool.at(0), [&, probe] {
    probe->setHook([&](const Json& message, std::size_t) {
      if (util::str(message, "type") == "register_result") answered = true;
    });
    probe->open(pool.at(0), target);
    probe->send({{"type", "register"}, {"payload", {{"username", kVictim}, {"password", kVictimPassword}}}});
  });
  bool ok = waitFor([&] { return answered.load(); }, Clock::now() + std::chrono::seconds(10));
  pool.onEach([&](std::size_t i) {
    if (i == 0) probe->connection().close();
  });
  return ok;
}

}  // namespace

int runGuess(const Options& o, const Target& target) {
  const bool admin = o.guessTarget == "admin";
  const std::size_t addresses = std::max<std::size_t>(o.sourceAddresses, 1);
  const std::size_t connections =
      o.connections > 0 ? o.connections
                        : (addresses == 1 ? kConnectionsOfOneAddress : addresses * kConnectionsPerAddress);
  const double duration = o.duration > 0 ? o.duration : 10;
  IoPool pool(std::min<std::size_t>(o.threads, connections));
  pool.start();
  Results results;
  if (!admin && !registerVictim(pool, target)) results.error("registration unanswered");

  Tally tally;
  tally.running = admin ? connections : 0;
  std::vector<std::unique_ptr<PlayerGuesser>> players;
  const auto started = Clock::now();
  const auto deadline =
      started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration));
  for (std::size_t i = 0; i < connections; ++i) {
    Target from = target;
    // Connections take the addresses in turn, so each has its share.
    from.source = sourceFor(i, addresses);
    auto& io = pool.at(i);
    const std::size_t seed = i * 1'000'000'000ULL;
    if (admin) {
      asio::co_spawn(io, guessAdmin(from, deadline, tally, seed), asio::detached);
    } else {
      players.push_back(std::make_unique<PlayerGuesser>(io, from, deadline, tally, o.guessAccounts, seed));
      asio::post(io, [g = players.back().get()] { g->start(); });
    }
  }
  waitFor([&] { return Clock::now() >= deadline && tally.running.load() == 0; }, deadline + kWindUp);
  const auto ended = std::min(Clock::now(), deadline);
  const double seconds = std::chrono::duration<double>(ended - started).count();
  // The connections go on their own threads, before the threads stop.
  pool.onEach([&](std::size_t thread) {
    for (std::size_t i = thread; i < players.size(); i += pool.size()) players[i]->drop();
  });
  pool.stop();
  players.clear();

  std::string setup =
      std::string(admin ? "admin logins" : "player logins") + ", " + std::to_string(addresses) +
      (addresses == 1 ? " source address, " : " source addresses, ") + std::to_string(connections) +
      " connections, " + thousands(static_cast<std::uint64_t>(duration)) + " s, " + o.url;
  if (!admin)
    setup += ", " + std::to_string(o.guessAccounts) + (o.guessAccounts == 1 ? " account" : " accounts");
  Report report("guess", setup);
  report.count("password checks accepted", "checked", tally.checked);
  const double perSecond = static_cast<double>(tally.checked) / seconds;
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", perSecond);
  report.line("  per second", text);
  report.data("checked_per_second", std::round(perSecond * 100) / 100);
  report.count("refused by a throttle", "refused", tally.refused);
  report.count("right password (never sent)", "accepted", tally.accepted);
  report.count("unanswered", "unanswered", tally.unanswered);
  report.count("connections reopened", "reconnects", tally.reconnects);
  if (tally.accepted > 0) results.error("a wrong password was accepted", tally.accepted);
  return report.print(results);
}

}  // namespace quorlane::load
