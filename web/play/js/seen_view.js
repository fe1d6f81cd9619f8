// "我看到的": everything a card showed this player during the match (a
// hand, the harmony zone, who stuck out a tongue), kept after "知道了".

import { el, fill } from "./dom.js";
import { cardName } from "./cards.js";

// The record of one shown view, taken from its prompt.
export function seenRecord(s, e) {
  const data = e.choice_data || {};
  const cards = Array.isArray(data.cards) ? data.cards.map((c) => String(c.name || cardName(c.type_id))) : [];
  const tongues = Array.isArray(data.tongues)
    ? data.tongues.map((t) => `${t.nickname}：${t.tongue === "short" ? "短舌头" : "长舌头"}`) : [];
  return {
    round: s.round_num,
    card: cardName(e.card_type),
    message: String(data.message ?? "").trim(),
    cards,
    tongues,
  };
}

export function renderSeen(seen) {
  fill("seen-list", seen.length === 0 ? el("li", { class: "muted" }, "还没有看到过别人的牌") :
    seen.map((r) => el("li", {},
      el("b", {}, `第 ${r.round} 轮「${r.card}」`), " ",
      // The tongues' lines repeat the message's list: shown once.
      r.tongues.length > 0 ? r.tongues.join("，") : r.message + (r.cards.length > 0 ? "：" + r.cards.join("、") : ""))));
}
