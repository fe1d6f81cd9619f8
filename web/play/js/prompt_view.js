// The open effect: the question for this player when they must answer, the
// waiting line otherwise. One renderer per kind of choice; an unknown kind
// still shows its message and can be acknowledged.

import { el, fill, show } from "./dom.js";
import { cardName, cardPicture, cardText } from "./cards.js";
import { rulesButton } from "./rules_view.js";

function nicknameOf(s, id) {
  const p = (s.players || []).find((x) => x.player_id === id);
  return p ? p.nickname : id;
}

function list(data, key) {
  return Array.isArray(data && data[key]) ? data[key] : [];
}

// A numbered button for one choice; digits 1-9 press them.
function choice(i, label, answer, answerFn, disabled, detail) {
  return el("button", {
    type: "button", class: "choice", disabled,
    "aria-keyshortcuts": i < 9 ? String(i + 1) : undefined,
    onclick: () => answerFn(answer),
  }, i < 9 ? el("kbd", {}, String(i + 1)) : null, label, detail ? el("small", {}, detail) : null);
}

function shownCard(c) {
  return el("div", { class: "card static" },
    el("span", { class: "card-head" }, cardPicture(c.type_id), el("span", { class: "card-name" }, String(c.name || cardName(c.type_id)))),
    c.mp !== undefined ? el("span", { class: "card-mp" }, `${c.mp} 分`) : null,
    el("span", { class: "card-text" }, cardText(c.type_id)));
}

// What each kind of choice shows and what its answer carries.
const KINDS = {
  select_player: (s, data, answer, busy) =>
    list(data, "targets").map((t, i) =>
      choice(i, String(t.nickname ?? nicknameOf(s, t.player_id)), { player_id: t.player_id }, answer, busy)),

  select_card_from_hand: (s, data, answer, busy) =>
    list(data, "cards").map((c, i) =>
      choice(i, String(c.name || cardName(c.type_id)), { card_uid: c.uid }, answer, busy, cardText(c.type_id))),

  select_skill_card: (s, data, answer, busy) =>
    list(data, "cards").map((c, i) =>
      choice(i, String(c.name || cardName(c.type_id)), { card_uid: c.uid }, answer, busy,
        `${nicknameOf(s, c.owner_id)} 用过的特技`)),

  select_challenge_card: (s, data, answer, busy) => {
    const seen = new Map();
    return list(data, "cards").map((c, i) => {
      const n = (seen.get(c.owner_id) || 0) + 1;
      seen.set(c.owner_id, n);
      return choice(i, `${nicknameOf(s, c.owner_id)} 面前的第 ${n} 张质疑牌`, { card_uid: c.uid, owner_id: c.owner_id }, answer, busy);
    });
  },

  select_harmony_card: (s, data, answer, busy) =>
    list(data, "cards").map((c, i) =>
      choice(i, `调和区第 ${Number.isInteger(c.index) ? c.index + 1 : i + 1} 张`, { card_uid: c.uid }, answer, busy)),

  // Everyone answers at once from their own hand, as the view shows it.
  all_select_card: (s, data, answer, busy) =>
    (s.hand_cards || []).map((c, i) =>
      choice(i, String(c.name || cardName(c.type_id)), { card_uid: c.uid }, answer, busy, cardText(c.type_id))),

  select_option: (s, data, answer, busy) =>
    list(data, "options").map((o, i) => choice(i, String(o.label ?? o.value), { value: o.value }, answer, busy)),

  yes_no: (s, data, answer, busy) => [
    choice(0, "是", { yes: true }, answer, busy),
    choice(1, "否", { yes: false }, answer, busy),
  ],

  view_cards: (s, data, answer, busy) => [
    list(data, "cards").length > 0 ? el("div", { class: "shown" }, list(data, "cards").map(shownCard)) : null,
    list(data, "tongues").length > 0
      ? el("ul", { class: "tongues" }, list(data, "tongues").map((t) =>
        el("li", {}, `${t.nickname}：${t.tongue === "short" ? "短舌头" : "长舌头"}`)))
      : null,
    choice(0, "知道了", { ok: true }, answer, busy),
  ],
};

export function renderPrompt(state, act) {
  const m = state.match;
  const s = m.snapshot;
  const e = s.effect;
  if (!e || !e.active) {
    show("prompt", false);
    fill("prompt");
    return;
  }
  show("prompt", true);
  const head = el("div", { class: "head" },
    el("h3", { id: "prompt-title" }, `「${cardName(e.card_type)}」的效果`),
    el("span", { class: "muted" }, `发动者：${nicknameOf(s, e.caster_id)}`),
    rulesButton("这张牌的规则", e.card_type));
  const prompt = document.getElementById("prompt");
  prompt.dataset.choice = e.needs_response ? String(e.choice_type ?? "") : "";
  if (!e.needs_response) {
    fill(prompt, head, el("p", { class: "waiting" }, String(e.waiting_message ?? "")));
    return;
  }
  const data = e.choice_data || {};
  const answer = (payload) => {
    m.answering = true;
    act.send("effect_response", payload);
    act.render();
  };
  const kind = KINDS[e.choice_type] || ((s, d, a, busy) => [choice(0, "确定", {}, a, busy)]);
  fill(prompt, head,
    el("p", { class: "question pre" }, String(data.message ?? "")),
    el("div", { class: "choices" }, kind(s, data, answer, m.answering)));
  // Keyboard users land on the first answer, unless they are typing
  // (a chat line, say).
  const first = prompt.querySelector("button.choice:not([disabled])");
  const active = document.activeElement;
  const typing = active && ["INPUT", "TEXTAREA", "SELECT"].includes(active.tagName);
  if (first && !typing && !prompt.contains(active)) first.focus({ preventScroll: true });
}
