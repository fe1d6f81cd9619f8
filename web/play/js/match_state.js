// What the page keeps of a running match besides the server's last view:
// the card selected this turn, the cards that just arrived in the hand and
// the record of what cards showed the player. Each new view updates them.

import { seenRecord } from "./seen_view.js";

// A match as this page starts following it; `memory` is the device's
// record of the room's match (memory.js), which may hold this turn's
// selection and what the player was shown before a reload.
export function newMatch(myID, target, count, memory) {
  return {
    myID, target, count,
    snapshot: null,
    logs: [],
    selected: "",
    timer: null,
    answering: false,
    arrived: new Set(),
    seen: memory.seen,
    memory,
  };
}

// Takes the next view; true when a card arrived in the hand with it.
export function takeSnapshot(m, p) {
  const prev = m.snapshot;
  m.snapshot = p;
  m.myID = p.your_player_id;
  m.answering = false;
  if (prev && prev.turn_id !== p.turn_id) m.selected = "";
  // After a reload the view does not say which card this turn's move took:
  // the device's record does, for the turn it was made in.
  const choosing = p.current_turn === p.your_player_id && (p.turn_phase === "select_action" || p.turn_phase === "select_target");
  if (!m.selected && choosing && m.memory && m.memory.turnID === p.turn_id) m.selected = m.memory.selected;
  m.memory = null;
  // Cards that were not in the hand a moment ago have just arrived.
  const hand = (p.hand_cards || []).map((c) => c.uid);
  let arrived = false;
  if (prev) {
    const had = new Set((prev.hand_cards || []).map((c) => c.uid));
    const fresh = hand.filter((uid) => !had.has(uid));
    if (fresh.length > 0) {
      m.arrived = new Set(fresh);
      arrived = true;
    }
  }
  for (const uid of [...m.arrived]) if (!hand.includes(uid)) m.arrived.delete(uid);
  const e = p.effect;
  if (e && e.active && e.needs_response && e.choice_type === "view_cards") {
    const record = seenRecord(p, e);
    const last = m.seen[m.seen.length - 1];
    if (!last || last.round !== record.round || last.message !== record.message) m.seen.push(record);
  }
  return arrived;
}
