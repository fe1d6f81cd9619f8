// What another instance may publish, as anyone who can write to Redis could
// publish it: an envelope on this instance's channel, or a room directory or
// presence value. Nothing may throw or read out of bounds; whatever is taken
// has only plain ids and the fields an instance itself writes, and reads
// back the same when written again.
//
// Input: one byte picks the reader (0 envelope, 1 room directory, 2
// presence; the rest wrap round), the remaining bytes are the value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "handler/cluster_envelope.hpp"
#include "handler/cluster_values.hpp"
#include "util/json.hpp"

namespace {

using quorlane::handler::Envelope;
using quorlane::util::Json;

bool plain(const std::string& id) {
  if (id.size() > 64) return false;
  for (char ch : id) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!ok) return false;
  }
  return true;
}

void envelope(std::string_view bytes) {
  auto e = quorlane::handler::decodeEnvelope(bytes);
  if (!e) return;
  FUZZ_CHECK(!e->from.empty() && plain(e->from), "a sender that is no instance id");
  FUZZ_CHECK(plain(e->client), "a client id that is not plain");
  for (const auto* ids : {&e->seatedThere, &e->standIns}) {
    for (const auto& id : *ids) FUZZ_CHECK(!id.empty() && plain(id), "a listed id that is not plain");
  }
  auto again = quorlane::handler::decodeEnvelope(quorlane::handler::encodeEnvelope(*e));
  FUZZ_CHECK(again.has_value(), "a taken envelope does not read back");
  FUZZ_CHECK(again->kind == e->kind && again->from == e->from && again->client == e->client &&
                 again->request == e->request && again->info == e->info && again->body == e->body &&
                 again->seatedThere == e->seatedThere && again->standIns == e->standIns &&
                 again->messages.size() == e->messages.size(),
             "a taken envelope reads back otherwise");
}

void directory(std::string_view bytes) {
  std::size_t dropped = 0;
  auto d = quorlane::handler::readRemoteDirectory(bytes, dropped);
  if (!d) return;
  for (const auto& row : d->rooms) {
    FUZZ_CHECK(row.is_object() && row.size() == 5, "a room row with other fields");
    FUZZ_CHECK(row["room_id"].is_string() && !row["room_id"].get_ref<const std::string&>().empty(),
               "a room row without its id");
    for (const char* key : {"player_count", "real_players", "max_players"}) {
      FUZZ_CHECK(row[key].is_number_integer() && row[key].get<std::int64_t>() >= 0, "a count that is none");
    }
  }
  for (const auto& [username, seat] : d->seats) {
    FUZZ_CHECK(!username.empty() && !seat.roomID.empty() && !seat.playerID.empty(), "an empty seat");
  }
  // What was taken, written again, is taken whole.
  Json seats = Json::object();
  for (const auto& [username, seat] : d->seats) seats[username] = Json::array({seat.roomID, seat.playerID});
  std::size_t droppedAgain = 0;
  auto again = quorlane::handler::readRemoteDirectory(
      quorlane::util::encode(Json{{"rooms", d->rooms}, {"seats", seats}}), droppedAgain);
  FUZZ_CHECK(again && droppedAgain == 0 && again->rooms == d->rooms && again->seats.size() == d->seats.size(),
             "a taken directory does not read back whole");
}

void presence(std::string_view bytes) {
  std::size_t dropped = 0;
  auto p = quorlane::handler::readRemotePresence(bytes, dropped);
  if (!p) return;
  FUZZ_CHECK(p->rooms >= 0, "a negative room count");
  for (const auto& row : p->online) {
    FUZZ_CHECK(row.is_object() && row.size() == 5, "an online row with other fields");
    for (const auto& [key, value] : row.items())
      FUZZ_CHECK(value.is_string(), "an online field of another type");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view value(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      envelope(value);
      break;
    case 1:
      directory(value);
      break;
    default:
      presence(value);
      break;
  }
  return 0;
}
