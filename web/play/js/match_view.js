// A running match: whose turn it is and the server's clock, the table, the
// player's hand with select and confirm, the open prompt, what the player
// was shown and the log.

import { $, el, fill } from "./dom.js";
import { cardName, cardPicture, cardText, isUnusable } from "./cards.js";
import { renderPrompt } from "./prompt_view.js";
import { renderTable } from "./table_view.js";
import { renderSeen } from "./seen_view.js";
import { openRules, rulesButton, rulesOpen } from "./rules_view.js";
import { cue } from "./sound.js";

const TURN_PHASES = {
  select_card: "选牌",
  select_action: "选择用法",
  select_target: "选择质疑对象",
  effect_resolving: "效果结算中",
};

function playerByID(s, id) {
  return (s.players || []).find((p) => p.player_id === id);
}

function isMyTurn(m) {
  const s = m.snapshot;
  return s.phase === "playing" && s.current_turn === m.myID;
}

function secondsLeft(until) {
  return Math.max(0, Math.ceil((until - Date.now()) / 1000));
}

// The clock line, from the server's own clock (turn_timer): this player's
// time when the server waits for them, else whom it waits for. Without a
// clock the server waits for a bot, or for nobody.
function timerText(state) {
  const m = state.match;
  const s = m.snapshot;
  if (s.phase !== "playing") return "对局结束";
  const t = m.timer;
  if (t) {
    const left = secondsLeft(t.until);
    if (t.ids.includes(m.myID)) return s.effect && s.effect.needs_response ? `请在 ${left} 秒内作答` : `你的回合还剩 ${left} 秒`;
    const names = t.ids.map((id) => (playerByID(s, id) || {}).nickname || "?");
    return `等待 ${names.join("、")}（还剩 ${left} 秒）`;
  }
  if (s.effect && s.effect.active) return "人机正在作答…";
  const cur = playerByID(s, s.current_turn);
  if (cur && (cur.is_bot || state.away.get(cur.nickname) === "takeover")) return `${cur.nickname}（人机）行动中…`;
  return "请稍候…";
}

// One line for screen readers and one tone when what the player must do
// changes: their turn, a question for them.
function announce(m, s) {
  let key = "";
  let text = "";
  let tone = "";
  if (s.effect && s.effect.active && s.effect.needs_response) {
    key = `prompt:${s.turn_id}:${s.effect.choice_type}:${(s.effect.choice_data || {}).message}`;
    text = `「${cardName(s.effect.card_type)}」的效果需要你作答：${(s.effect.choice_data || {}).message || ""}`;
    tone = "prompt";
  } else if (isMyTurn(m) && s.turn_phase === "select_card") {
    key = `turn:${s.turn_id}`;
    text = "轮到你了，请选择一张手牌";
    tone = "turn";
  } else if (s.phase === "playing") {
    const cur = playerByID(s, s.current_turn);
    key = `other:${s.turn_id}`;
    text = cur ? `${cur.nickname} 的回合` : "";
  }
  if (key === m.announced) return;
  m.announced = key;
  $("announce").textContent = text;
  if (tone) cue(tone);
}

export function renderMatch(state, act, tickOnly) {
  const m = state.match;
  if (!m || !m.snapshot) {
    fill("match-info", el("span", { class: "muted" }, "等待对局数据…"));
    return;
  }
  $("match-timer").textContent = timerText(state);
  if (tickOnly) return;
  const s = m.snapshot;
  const cur = playerByID(s, s.current_turn);
  const me = playerByID(s, m.myID);
  const view = $("view-match");
  view.dataset.turnPhase = s.turn_phase || "";
  view.dataset.myTurn = isMyTurn(m) ? "yes" : "no";
  view.dataset.phase = s.phase || "";

  fill("match-info",
    el("span", { class: "pill" }, `第 ${s.round_num} 轮`),
    el("span", { class: "pill" + (isMyTurn(m) ? " hot" : "") },
      s.phase === "all_exited" ? "对局结束" : cur ? (isMyTurn(m) ? "轮到你了" : `${cur.nickname} 的回合`) : "—"),
    s.turn_phase ? el("span", { class: "pill" }, TURN_PHASES[s.turn_phase] || s.turn_phase) : null,
    el("span", { class: "pill" }, `调和目标 ${s.harmony_target}`),
    me && me.is_exited ? el("span", { class: "pill warn" }, "你已退出，等待其他人") : null);

  renderTable(state, s, m);
  renderPrompt(state, act);
  renderHand(state, act, s, m);
  renderSeen(m.seen);
  renderLog(m);
  announce(m, s);
}

function renderHand(state, act, s, m) {
  const hand = s.hand_cards || [];
  const canSelect = isMyTurn(m) && s.turn_phase === "select_card" && !m.answering;
  fill("hand", hand.length === 0 ? el("span", { class: "muted" }, "没有手牌") : hand.map((c, i) => {
    const unusable = isUnusable(c.type_id);
    const arrived = m.arrived.has(c.uid);
    const name = String(c.name || cardName(c.type_id));
    return el("div", { class: "card-wrap" },
      el("button", {
        type: "button",
        class: "card" + (m.selected === c.uid ? " selected" : "") + (unusable ? " unusable" : "") + (arrived ? " arrived" : ""),
        dataset: { uid: String(c.uid ?? ""), type: String(c.type_id ?? "") },
        disabled: !canSelect || unusable,
        "aria-pressed": m.selected === c.uid ? "true" : "false",
        "aria-keyshortcuts": i < 9 ? String(i + 1) : undefined,
        onclick: () => {
          m.selected = c.uid;
          m.answering = true;
          act.remember();
          act.send("select_card", { card_uid: c.uid });
          act.render();
        },
      },
      el("span", { class: "card-head" }, cardPicture(c.type_id),
        el("span", {}, el("span", { class: "card-name" }, name), el("span", { class: "card-mp" }, `${c.mp} 分`))),
      arrived ? el("span", { class: "badge new" }, "刚到手") : null,
      m.selected === c.uid ? el("span", { class: "badge chosen" }, "已选") : null,
      el("span", { class: "card-text" }, cardText(c.type_id)),
      i < 9 ? el("kbd", {}, String(i + 1)) : null),
      rulesButton("？", c.type_id, `「${name}」的规则`));
  }));

  let hint = "";
  if (s.phase !== "playing") hint = "";
  else if (!isMyTurn(m)) hint = "等待其他玩家";
  else if (s.turn_phase === "select_card") hint = "选择一张牌（数字键）";
  else if (s.turn_phase === "select_action") hint = "选择这张牌的用法";
  else if (s.turn_phase === "select_target") hint = "选择要质疑的玩家（数字键）";
  $("turn-hint").textContent = hint;

  const actions = [];
  if (isMyTurn(m) && (s.turn_phase === "select_action" || s.turn_phase === "select_target")) {
    const chosen = hand.find((c) => c.uid === m.selected);
    actions.push(el("span", { class: "muted", id: "chosen-card" }, chosen ? `已选：${chosen.name}` : "已选好一张牌"));
    const confirm = (action, target) => {
      m.answering = true;
      act.send("confirm_action", target === undefined ? { action } : { action, target_player_id: target });
      act.render();
    };
    actions.push(
      el("button", { type: "button", dataset: { action: "skill" }, "aria-keyshortcuts": "S", disabled: m.answering, onclick: () => confirm("skill") }, "特技 (S)"),
      el("button", { type: "button", dataset: { action: "harmony" }, "aria-keyshortcuts": "H", disabled: m.answering, onclick: () => confirm("harmony") }, "调和 (H)"));
    if (s.turn_phase === "select_action") {
      actions.push(el("button", { type: "button", dataset: { action: "challenge" }, "aria-keyshortcuts": "C", disabled: m.answering, onclick: () => confirm("challenge") }, "质疑… (C)"));
    } else {
      let n = 0;
      for (const p of s.players || []) {
        if (p.player_id === m.myID) continue;
        n++;
        actions.push(el("button", {
          type: "button", class: "target", dataset: { target: String(p.player_id ?? "") }, disabled: m.answering,
          "aria-keyshortcuts": n <= 9 ? String(n) : undefined,
          onclick: () => confirm("challenge", p.player_id),
        }, n <= 9 ? el("kbd", {}, String(n)) : null, `质疑 ${p.nickname}` + (p.is_exited ? "（已退出）" : "")));
      }
    }
  }
  fill("actions", actions);
}

let renderedLogs = null;

function renderLog(m) {
  const log = $("game-log");
  const atBottom = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  // Only new lines are added, so that a screen reader reads just those; a
  // log replaced whole (the history after a return) is drawn anew.
  if (renderedLogs !== m.logs || log.childElementCount > m.logs.length) log.replaceChildren();
  renderedLogs = m.logs;
  for (const l of m.logs.slice(log.childElementCount)) log.append(el("li", { class: l.system ? "system" : "" }, l.text));
  if (atBottom) log.scrollTop = log.scrollHeight;
}

export function wireMatch(state, act) {
  $("leave-match").addEventListener("click", () => act.leaveMatch());
  $("match-rules").addEventListener("click", () => openRules());
  document.addEventListener("keydown", (e) => {
    if (state.view !== "match" || !state.match || !state.match.snapshot || rulesOpen()) return;
    if (document.querySelector("dialog[open]")) return;
    const t = e.target;
    if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT")) return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    let button = null;
    if (state.settlement) {
      const id = { a: "play-again", r: "back-to-room" }[e.key.toLowerCase()];
      button = id ? document.getElementById(id) : null;
    } else if (/^[1-9]$/.test(e.key)) {
      const n = Number(e.key) - 1;
      const prompt = document.querySelectorAll("#prompt button.choice");
      const targets = document.querySelectorAll("#actions button.target");
      button = prompt.length > 0 ? prompt[n] : targets.length > 0 ? targets[n] : document.querySelectorAll("#hand button.card")[n];
    } else {
      const action = { s: "skill", h: "harmony", c: "challenge" }[e.key.toLowerCase()];
      if (action) button = document.querySelector(`#actions button[data-action="${action}"]`);
    }
    if (button && !button.disabled) {
      e.preventDefault();
      button.click();
    }
  });
}
