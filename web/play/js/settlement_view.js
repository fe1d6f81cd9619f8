// The end of a match, explained: this player's result first, then why,
// stage by stage (the harmony total against the target, the challenge
// scores and who was imprisoned) and tier by tier (each role, its condition
// and whether it held), then another match or back to the room.

import { el, fill, show } from "./dom.js";
import { cardName, cardPicture } from "./cards.js";
import { cardRule, rulesLoaded } from "./rules.js";
import { rulesButton } from "./rules_view.js";

function rows(list) {
  return Array.isArray(list) ? list : [];
}

// Whether a role's condition held, in words, from the stages before it.
function fact(check, h, imprisoned, culpritWon) {
  const rule = cardRule(check.card_type);
  const inPrison = imprisoned.has(check.player_id);
  switch (rule ? rule.condition : "") {
    case "harmony_holds":
    case "harmony_fails":
      return h.success ? "调和成功" : "调和失败";
    case "free":
    case "imprisoned":
      return inPrison ? "被收监了" : "没有被收监";
    case "free_wins":
      return culpritWon ? "犯人获胜" : "没有犯人获胜";
    case "always":
      return "无条件";
    default:
      return "";
  }
}

function tierLines(v, h, imprisoned, myID) {
  const checks = rows(v.checks);
  const deciding = v.winning_priority;
  const tiers = rulesLoaded() ? rulesLoaded().tiers.map((t) => t.tier) : [...new Set(checks.map((k) => k.priority))].sort();
  return tiers.map((tier) => {
    const group = checks.filter((k) => k.priority === tier);
    const culpritWon = group.some((k) => k.card_type === "culprit" && k.met);
    let verdict;
    if (group.length === 0) verdict = "无人持有这一层的牌";
    else if (deciding !== undefined && tier > deciding) verdict = `未检验：第 ${deciding} 层已决出胜负`;
    else if (tier === deciding) verdict = "由这一层决定胜负";
    else verdict = "无人满足条件，检验下一层";
    return el("li", { class: "tier" + (tier === deciding ? " deciding" : ""), dataset: { tier: String(tier) } },
      el("b", {}, `第 ${tier} 层：`), verdict,
      group.length > 0 ? el("ul", {}, group.map((k) => {
        const rule = cardRule(k.card_type);
        const untested = deciding !== undefined && tier > deciding;
        return el("li", { class: untested ? "untested" : k.met ? "met" : "unmet" },
          `${k.nickname || "你"}${k.player_id === myID && k.nickname ? "（你）" : ""}：「${k.card_name || cardName(k.card_type)}」`,
          rule ? rule.wins_when : "", untested ? "" : ["，", fact(k, h, imprisoned, culpritWon), " → ",
            el("b", {}, k.met ? "满足 ✓" : "不满足 ✗")]);
      })) : null);
  });
}

// Why this player's role won or lost, in one sentence.
function whyMine(mine, v, won) {
  if (won) return "你的条件满足了，这一层决定了胜负。";
  if (v.end_type === "all_dead") return "所有层都无人满足条件。";
  if (mine.priority > v.winning_priority) return `但第 ${v.winning_priority} 层先决出了胜负，你的第 ${mine.priority} 层没有检验。`;
  return "你的条件没有满足。";
}

export function renderSettlement(state, act) {
  const r = state.settlement;
  const box = document.getElementById("settlement");
  if (!r) {
    show("settlement", false);
    return;
  }
  const opening = box.classList.contains("hidden");
  // Drawn anew on every change: the button that had the keyboard gets it back.
  const focused = box.contains(document.activeElement) ? document.activeElement.id : "";
  show("settlement", true);
  const h = r.harmony || {};
  const c = r.challenge || {};
  const v = r.victory || {};
  const myID = state.match ? state.match.myID : "";
  const imprisoned = new Set(rows(c.imprisoned));
  const winners = new Set(rows(v.winners).map((w) => w.player_id));
  const mine = rows(v.checks).find((k) => k.player_id === myID);
  const won = winners.has(myID);
  const names = rows(v.winners).map((w) => w.nickname).join("、");
  const myRule = mine ? cardRule(mine.card_type) : null;
  fill("settlement",
    el("h2", { id: "settlement-title", class: "result " + (won ? "won" : "lost") }, won ? "你赢了" : "你输了"),
    el("p", { class: "verdict" }, v.end_type === "all_dead" ? "全灭结局：没有任何人获胜" : `获胜者：${names}（第 ${v.winning_priority} 层）`),
    el("p", { class: "mine" }, mine
      ? [cardPicture(mine.card_type), `你最后的手牌是「${mine.card_name || cardName(mine.card_type)}」`,
        myRule ? `：${myRule.wins_when}（第 ${mine.priority} 层）。` : "。", whyMine(mine, v, won)]
      : "你最后没有手牌，所以没有身份，不能获胜。"),
    el("section", {},
      el("h3", {}, "1. 调和"),
      el("p", {}, `调和区共 ${h.total_mp} 分，目标 ${h.target} 分 → `,
        el("span", { class: "badge " + (h.success ? "ready" : "away") }, h.success ? "调和成功" : "调和失败")),
      el("div", { class: "shown" }, rows(h.cards).map((card) =>
        el("span", { class: "mini" }, `${card.name || cardName(card.type_id)} ${card.mp}`)))),
    el("section", {},
      el("h3", {}, "2. 质疑"),
      el("p", {}, imprisoned.size === 0
        ? `无人被收监（${c.max_mp > 0 ? "所有人分数相同" : "没有人在质疑区得分"}）。`
        : `最高 ${c.max_mp} 分，被收监：${rows(c.per_player).filter((p) => imprisoned.has(p.player_id)).map((p) => p.nickname).join("、")}。`),
      el("table", { id: "challenges" },
        el("thead", {}, el("tr", {}, el("th", { scope: "col" }, "玩家"), el("th", { scope: "col" }, "分数"), el("th", { scope: "col" }, "面前的牌"))),
        el("tbody", {}, rows(c.per_player).map((p) =>
          el("tr", {},
            el("td", {}, String(p.nickname || (p.player_id === myID ? "你" : "")), imprisoned.has(p.player_id) ? el("span", { class: "badge away" }, "收监") : null),
            el("td", {}, `${p.total_mp} 分`),
            el("td", {}, rows(p.cards).map((card) => el("span", { class: "mini" }, `${card.name} ${card.effective_mp}`)))))))),
    el("section", {},
      el("h3", {}, "3. 身份，按层检验"),
      el("ol", { id: "tiers", class: "tiers" }, tierLines(v, h, imprisoned, myID)),
      el("table", { id: "roles" },
        el("thead", {}, el("tr", {}, el("th", { scope: "col" }, "玩家"), el("th", { scope: "col" }, "身份"),
          el("th", { scope: "col" }, "层"), el("th", { scope: "col" }, "结果"))),
        el("tbody", {}, rows(v.checks).map((k) =>
          el("tr", { class: winners.has(k.player_id) ? "winner" : "" },
            el("td", {}, String(k.nickname || (k.player_id === myID ? "你" : ""))),
            el("td", {}, String(k.card_name || cardName(k.card_type))),
            el("td", {}, `第 ${k.priority} 层`),
            el("td", {}, winners.has(k.player_id) ? el("span", { class: "badge ready" }, "获胜") : "")))))),
    el("div", { class: "row" },
      el("button", { type: "button", id: "play-again", "aria-keyshortcuts": "A", onclick: () => act.playAgain() }, "再来一局 (A)"),
      el("button", { type: "button", id: "back-to-room", class: "ghost", "aria-keyshortcuts": "R", onclick: () => act.backToRoom() }, "返回房间 (R)"),
      rulesButton("怎么玩")));
  // Keyboard users land on the next step, the result read out first.
  const focus = opening ? "play-again" : focused;
  if (focus && document.getElementById(focus)) document.getElementById(focus).focus({ preventScroll: true });
}
