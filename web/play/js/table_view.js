// The table: the seats in their order round it (so that everybody's left
// hand is plain to see), each with its counts and used skills, and the two
// zones of face-down cards.

import { el, fill } from "./dom.js";
import { cardName, cardText } from "./cards.js";

// The next seat still in play after `id`, in seat order, the last one's
// being the first: the player's left-hand neighbour.
export function leftHandOf(s, id) {
  const seats = s.players || [];
  const at = seats.findIndex((p) => p.player_id === id);
  if (at < 0) return null;
  for (let k = 1; k < seats.length; k++) {
    const p = seats[(at + k) % seats.length];
    if (!p.is_exited && p.hand_card_count > 0) return p;
  }
  return null;
}

// A guest's seat in a bot room has no nickname.
function seatName(p, myID) {
  return String(p.nickname || (p.player_id === myID ? "你" : "无名"));
}

export function renderTable(state, s, m) {
  const left = leftHandOf(s, m.myID);
  const seats = s.players || [];
  fill("players", seats.map((p, i) => {
    const away = state.away.get(p.nickname);
    const next = seats[(i + 1) % seats.length];
    return el("li", {
      class: "player" + (p.player_id === s.current_turn ? " current" : "") + (p.is_exited ? " exited" : "") +
        (p.player_id === m.myID ? " me" : ""),
      dataset: { player: String(p.player_id ?? "") },
      "aria-current": p.player_id === s.current_turn ? "true" : undefined,
    },
    el("div", { class: "name" }, el("span", { class: "seat-no" }, `${i + 1}号`), seatName(p, m.myID),
      p.player_id === m.myID ? el("span", { class: "badge you" }, "你") : null,
      left && p.player_id === left.player_id ? el("span", { class: "badge left" }, "你的左手边") : null,
      p.is_bot ? el("span", { class: "badge bot" }, "人机") : null,
      away === "takeover" ? el("span", { class: "badge away" }, "人机接管") : null,
      away === "disconnected" ? el("span", { class: "badge away" }, "断线") : null,
      p.is_exited ? el("span", { class: "badge idle" }, "已退出") : null),
    el("div", { class: "counts" }, `手牌 ${p.hand_card_count} · 质疑 ${p.challenge_zone_count}`),
    el("div", { class: "skills" }, (p.skill_zone || []).map((c) =>
      el("span", { class: "mini", title: cardText(c.type_id) }, String(c.name || cardName(c.type_id))))),
    seats.length > 1 ? el("div", { class: "next muted" }, `左手边 → ${seatName(next, m.myID)}`) : null);
  }));

  const harmony = s.harmony_zone || [];
  const before = m.harmonySeen || 0;
  fill("harmony-zone", harmony.length === 0 ? el("span", { class: "muted" }, "空") :
    harmony.map((h, i) => el("span", { class: "back" + (i >= before ? " fresh" : ""), title: `第 ${h.order} 张` }, String(h.order))));
  m.harmonySeen = harmony.length;
  const mine = s.my_challenge_zone || [];
  fill("my-challenges", mine.length === 0 ? el("span", { class: "muted" }, "无") :
    mine.map((c) => el("span", { class: "back" }, `来自 ${c.placed_by}`)));
}
