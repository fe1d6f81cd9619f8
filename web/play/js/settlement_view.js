// The end of a match: harmony, challenges, every player's role and who won.

import { el, fill, show } from "./dom.js";
import { cardName } from "./cards.js";

function rows(list) {
  return Array.isArray(list) ? list : [];
}

export function renderSettlement(state, act) {
  const r = state.settlement;
  if (!r) {
    show("settlement", false);
    return;
  }
  show("settlement", true);
  const h = r.harmony || {};
  const c = r.challenge || {};
  const v = r.victory || {};
  const end = state.gameEnd;
  const imprisoned = new Set(rows(c.imprisoned));
  const winners = new Set(rows(v.winners).map((w) => w.player_id));
  fill("settlement",
    el("h2", {}, v.end_type === "all_dead" ? "全灭结局" : "对局结束"),
    end ? el("p", { class: "verdict" }, String(end.message ?? "")) : null,
    el("section", {},
      el("h3", {}, `调和：${h.total_mp} / ${h.target} `, el("span", { class: "badge " + (h.success ? "ready" : "away") }, h.success ? "成功" : "失败")),
      el("div", { class: "shown" }, rows(h.cards).map((card) =>
        el("span", { class: "mini" }, `${card.name || cardName(card.type_id)} ${card.mp}`)))),
    el("section", {},
      el("h3", {}, `质疑：最高 ${c.max_mp} 分`),
      el("table", {}, el("tbody", {}, rows(c.per_player).map((p) =>
        el("tr", {},
          el("td", {}, String(p.nickname ?? ""), imprisoned.has(p.player_id) ? el("span", { class: "badge away" }, "收监") : null),
          el("td", {}, `${p.total_mp} 分`),
          el("td", {}, rows(p.cards).map((card) => el("span", { class: "mini" }, `${card.name} ${card.effective_mp}`)))))))),
    el("section", {},
      el("h3", {}, "身份", v.winning_priority !== undefined ? el("span", { class: "muted" }, `（第 ${v.winning_priority} 层决定胜负）`) : null),
      el("table", { id: "roles" }, el("tbody", {}, rows(v.checks).map((k) =>
        el("tr", { class: winners.has(k.player_id) ? "winner" : "" },
          el("td", {}, String(k.nickname ?? "")),
          el("td", {}, String(k.card_name || cardName(k.card_type))),
          el("td", {}, `第 ${k.priority} 层`),
          el("td", {}, winners.has(k.player_id) ? el("span", { class: "badge ready" }, "获胜") : "")))))),
    el("div", { class: "row" },
      el("button", {
        type: "button", id: "back-to-room",
        onclick: () => {
          state.settlement = null;
          state.gameEnd = null;
          state.match = null;
          act.setView("room");
        },
      }, "返回房间")));
}
