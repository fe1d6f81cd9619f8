// "怎么玩": how a match goes, then every card and the victory tiers as the
// server's rules say. Opens over whatever view is showing, from the top bar,
// the lobby, a prompt or a card, and closes back to it.

import { $, el, fill, show } from "./dom.js";
import { cardPicture } from "./cards.js";
import { rulesLoaded } from "./rules.js";

let returnFocus = null;

const HOW = [
  "开局时整副牌发给所有人（第一个座位多一张）。手里有「学生会长」的人第一个行动，然后按座位顺序轮流。",
  "轮到你时：先选一张手牌，再选它的用法——",
  "回合结束时，手里只剩一张牌（或没有牌）的人就退出本局。最后留在手里的那张牌就是你的身份，决定你怎样才能赢。",
  "所有人都退出后结算：先看调和是否成功，再看谁被收监，最后按层检验每个人的身份。",
];

const USES = [
  ["特技", "正面朝上放在自己面前，发动这张牌的效果（见下面的卡牌表）。"],
  ["调和", "背面朝上放进大家共用的调和区。结算时调和区的总分达到调和目标，调和就成功（质疑牌和特技牌不算）。"],
  ["质疑", "背面朝上放到另一名玩家面前。结算时面前分数最高的人被收监；所有人分数相同时无人收监；负分的牌在这里算 0 分。"],
];

const TERMS = [
  ["第 N 层", "结算时从第 1 层开始检验身份。某一层只要有人满足自己的条件，这一层满足条件的人就一起获胜，后面的层不再检验；所有层都无人满足就是「全灭结局」。"],
  ["收监", "质疑区分数最高的人被收监（并列最高的人都被收监）。"],
  ["左手边", "座位顺序中的下一位玩家；最后一位的左手边是第一位。对局中你的左手边会标出来。「新闻部」让每个人把一张手牌传给左手边。"],
  ["长舌头 / 短舌头", "「优等生」发动时，手里有「犯人」的人必须吐舌头，手里有「外星人」的人可以装作犯人吐舌头。长短由吐舌头的人自己选：吐了舌头说明他手里有犯人或外星人，长短本身不说明什么，是用来迷惑别人的。"],
];

function removedText(card) {
  const entries = Object.entries(card.removed_at || {});
  return entries.length === 0 ? "" : "（" + entries.map(([n, k]) => `${n} 人局少 ${k} 张`).join("，") + "）";
}

function content(rules) {
  if (!rules) return [el("p", { class: "muted" }, "正在读取规则…")];
  const byID = new Map(rules.cards.map((c) => [c.type_id, c]));
  return [
    el("section", {},
      el("h3", {}, "一局怎么玩"),
      el("ol", { class: "how" },
        el("li", {}, HOW[0]),
        el("li", {}, HOW[1], el("ul", {}, USES.map(([k, t]) => el("li", {}, el("b", {}, k + "："), t)))),
        el("li", {}, HOW[2]),
        el("li", {}, HOW[3]))),
    el("section", {},
      el("h3", {}, "名词"),
      el("dl", { class: "terms" }, TERMS.map(([k, t]) => [el("dt", {}, k), el("dd", {}, t)]))),
    el("section", {},
      el("h3", {}, "调和目标"),
      el("table", { class: "rules-table" },
        el("thead", {}, el("tr", {}, el("th", { scope: "col" }, "人数"), el("th", { scope: "col" }, "调和目标"),
          el("th", { scope: "col" }, "牌数"), el("th", { scope: "col" }, "每人手牌"))),
        el("tbody", {}, rules.player_counts.map((r) => el("tr", {},
          el("td", {}, `${r.players} 人`), el("td", {}, `${r.harmony_target} 分`), el("td", {}, `${r.deck_size} 张`),
          el("td", {}, r.first_seat_cards === r.other_seat_cards ? `${r.other_seat_cards} 张`
            : `第一个座位 ${r.first_seat_cards} 张，其他人 ${r.other_seat_cards} 张`)))))),
    el("section", {},
      el("h3", {}, "胜利条件（按层检验）"),
      el("ol", { class: "tiers" }, rules.tiers.map((t) => el("li", { value: t.tier },
        el("b", {}, `第 ${t.tier} 层：`),
        t.type_ids.map((id) => byID.get(id)).map((c) => `「${c.name}」${c.wins_when}`).join("；"))))),
    el("section", {},
      el("h3", {}, "卡牌"),
      el("div", { class: "rule-cards" }, rules.cards.map((c) =>
        el("article", { class: "rule-card", id: "rule-" + c.type_id, tabindex: "-1", "aria-labelledby": "rule-name-" + c.type_id },
          cardPicture(c.type_id),
          el("div", {},
            el("h4", { id: "rule-name-" + c.type_id }, c.name, el("span", { class: "muted" }, `  ${c.mp} 分 · ${c.count} 张${removedText(c)}`)),
            el("p", {}, el("b", {}, "特技："), c.skill),
            el("p", {}, el("b", {}, "身份："), `${c.wins_when}（第 ${c.priority} 层）`)))))),
  ];
}

export function rulesOpen() {
  return !$("rules").classList.contains("hidden");
}

// Opens the rules; with a card type, at that card.
export function openRules(typeID) {
  if (!rulesOpen()) returnFocus = document.activeElement;
  show("rules", true);
  renderRules();
  const at = typeID ? document.getElementById("rule-" + typeID) : null;
  if (at) {
    at.scrollIntoView({ block: "start" });
    at.focus({ preventScroll: true });
  } else {
    $("rules-body").scrollTop = 0;
    $("rules-close").focus();
  }
}

export function closeRules() {
  show("rules", false);
  if (returnFocus && returnFocus.isConnected) returnFocus.focus();
  returnFocus = null;
}

export function renderRules() {
  if (!rulesOpen()) return;
  const body = $("rules-body");
  if (body.dataset.loaded === "yes") return;
  const rules = rulesLoaded();
  fill(body, content(rules));
  if (rules) body.dataset.loaded = "yes";
}

// A button that opens the rules, at a card when one is named.
export function rulesButton(label, typeID, extra) {
  return el("button", {
    type: "button", class: "ghost help", "aria-label": extra || undefined,
    onclick: (e) => {
      e.stopPropagation();
      openRules(typeID);
    },
  }, label);
}

export function wireRules() {
  $("rules-button").addEventListener("click", () => openRules());
  $("lobby-rules").addEventListener("click", () => openRules());
  $("rules-close").addEventListener("click", closeRules);
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && rulesOpen()) {
      e.preventDefault();
      closeRules();
    }
  }, true);
}
