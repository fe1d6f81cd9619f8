#include "handler/cluster_envelope.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <memory>

#include "cluster/instance_id.hpp"

namespace quorlane::handler {

namespace {

constexpr std::array<std::string_view, 12> kKindNames = {"in",    "audio",   "gone",     "release",
                                                         "out",   "verdict", "unbound",  "reset",
                                                         "moved", "check",   "handover", "operator"};

std::string_view kindName(EnvelopeKind k) { return kKindNames[static_cast<std::size_t>(k)]; }

std::optional<EnvelopeKind> kindFrom(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<EnvelopeKind>(i);
  }
  return std::nullopt;
}

void appendHeader(std::string& out, std::string_view kind, std::string_view from, std::string_view client,
                  std::uint64_t request) {
  out.append(kind).push_back('\n');
  out.append(from).push_back('\n');
  out.append(client).push_back('\n');
  out.append(std::to_string(request)).push_back('\n');
}

// Cuts the next line off `rest`; nullopt when there is no newline left.
std::optional<std::string_view> nextLine(std::string_view& rest) {
  auto nl = rest.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  auto line = rest.substr(0, nl);
  rest.remove_prefix(nl + 1);
  return line;
}

// The whole text must be digits: a sign, a space, a trailing character or a value beyond 64 bits
// fails.
bool parseNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

void appendIds(std::string& out, const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(ids[i]);
  }
}

// Space-separated plain, non-empty ids; false for anything else.
bool parseIds(std::string_view line, std::vector<std::string>& out) {
  while (!line.empty()) {
    auto space = line.find(' ');
    auto id = line.substr(0, space);
    if (id.empty() || !cluster::isPlainId(id)) return false;
    out.emplace_back(id);
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
    if (line.empty()) return false;
  }
  return true;
}

// Reads items such as "t5:hellob2:xy": a text of 5 bytes, then a binary of 2. As lengths are
// counted, the data may hold newlines and colons. On failure `out` may keep the items read so far.
bool parseItems(std::string_view rest, std::vector<util::OutMessage>& out) {
  while (!rest.empty()) {
    char tag = rest.front();
    if (tag != 't' && tag != 'b') return false;
    rest.remove_prefix(1);
    auto colon = rest.find(':');
    std::uint64_t length = 0;
    if (colon == std::string_view::npos || !parseNumber(rest.substr(0, colon), length)) return false;
    rest.remove_prefix(colon + 1);
    // Needed because substr would silently shorten a truncated item.
    if (length > rest.size()) return false;
    out.push_back({std::make_shared<const std::string>(rest.substr(0, length)), tag == 'b'});
    rest.remove_prefix(length);
  }
  return true;
}

// What the operator's action names: a connection for a kick, an account
// (a positive number) for a kick by account or a ban, nothing for a notice;
// a ban carries no text.
bool operatorActionReads(std::string_view action, std::string_view target, std::string_view text) {
  if (action == "kick") return !target.empty() && cluster::isPlainId(target);
  if (action == "account" || action == "ban") {
    std::uint64_t id = 0;
    return parseNumber(target, id) && id > 0 &&
           id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
           target.front() != '0' && (action == "account" || text.empty());
  }
  return action == "notice" && target.empty();
}

}  // namespace

std::string encodeOut(std::string_view from, std::string_view client,
                      const std::vector<util::OutMessage>& messages) {
  std::string out;
  std::size_t size = 32 + from.size() + client.size();
  // Twelve bytes cover the tag, the colon and a length of up to ten digits.
  for (const auto& m : messages) size += m.data->size() + 12;
  out.reserve(size);
  appendHeader(out, kindName(EnvelopeKind::Out), from, client, 0);
  for (const auto& m : messages) {
    out.push_back(m.binary ? 'b' : 't');
    out.append(std::to_string(m.data->size())).push_back(':');
    out.append(*m.data);
  }
  return out;
}

std::string encodeEnvelope(const Envelope& e) {
  if (e.kind == EnvelopeKind::Out) return encodeOut(e.from, e.client, e.messages);
  std::string out;
  out.reserve(32 + e.from.size() + e.client.size() + e.info.size() + e.body.size());
  appendHeader(out, kindName(e.kind), e.from, e.client, e.request);
  if (e.kind == EnvelopeKind::Check) {
    appendIds(out, e.seatedThere);
    out.push_back('\n');
    appendIds(out, e.standIns);
    return out;
  }
  if (e.kind == EnvelopeKind::Operator) {
    out.append(e.info).push_back('\n');
    out.append(e.target).push_back('\n');
  }
  if (e.kind == EnvelopeKind::In || e.kind == EnvelopeKind::Moved) out.append(e.info).push_back('\n');
  out.append(e.body);
  return out;
}

std::optional<Envelope> decodeEnvelope(std::string_view bytes) {
  std::string_view rest = bytes;
  auto kind = nextLine(rest);
  auto from = nextLine(rest);
  auto client = nextLine(rest);
  auto request = nextLine(rest);
  if (!kind || !from || !client || !request) return std::nullopt;
  Envelope e;
  auto k = kindFrom(*kind);
  if (!k || !cluster::isInstanceId(*from) || !cluster::isPlainId(*client) ||
      !parseNumber(*request, e.request))
    return std::nullopt;
  // Every envelope but a check, a handover and an operator's action is about
  // one client, and only a client's message and its verdict carry a request
  // number.
  const bool aboutNoClient =
      *k == EnvelopeKind::Check || *k == EnvelopeKind::Handover || *k == EnvelopeKind::Operator;
  if (client->empty() != aboutNoClient) return std::nullopt;
  if (e.request != 0 && *k != EnvelopeKind::In && *k != EnvelopeKind::Verdict) return std::nullopt;
  e.kind = *k;
  e.from = *from;
  e.client = *client;
  switch (e.kind) {
    case EnvelopeKind::In: {
      auto info = nextLine(rest);
      if (!info) return std::nullopt;
      e.info = *info;
      e.body = rest;
      break;
    }
    case EnvelopeKind::Moved: {
      auto info = nextLine(rest);
      if (!info || !cluster::isInstanceId(*info) || !cluster::isPlainId(rest) || rest.empty())
        return std::nullopt;
      e.info = *info;
      e.body = rest;
      break;
    }
    case EnvelopeKind::Handover:
      if (!rest.empty()) return std::nullopt;
      break;
    case EnvelopeKind::Operator: {
      auto action = nextLine(rest);
      auto target = nextLine(rest);
      if (!action || !target || !operatorActionReads(*action, *target, rest)) return std::nullopt;
      e.info = *action;
      e.target = *target;
      e.body = rest;
      break;
    }
    case EnvelopeKind::Out:
      if (!parseItems(rest, e.messages)) return std::nullopt;
      break;
    case EnvelopeKind::Check: {
      auto seated = nextLine(rest);
      if (!seated || !parseIds(*seated, e.seatedThere) || !parseIds(rest, e.standIns)) return std::nullopt;
      break;
    }
    default:
      e.body = rest;
      break;
  }
  return e;
}

}  // namespace quorlane::handler
