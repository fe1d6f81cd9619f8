// A running match: whose turn it is, the other players, the zones, the
// player's hand with select and confirm, the open prompt and the log.

import { $, el, fill, show } from "./dom.js";
import { cardName, cardText, isUnusable } from "./cards.js";
import { renderPrompt } from "./prompt_view.js";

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

// The countdown line, from the server's own clock (turn_timer): this
// player's time when the server waits for them, else whom it waits for.
function timerText(state) {
  const m = state.match;
  const s = m.snapshot;
  if (s.phase !== "playing") return "";
  const t = m.timer;
  if (t) {
    const left = secondsLeft(t.until);
    if (t.ids.includes(m.myID)) return s.effect && s.effect.needs_response ? `请在 ${left} 秒内作答` : `回合剩余 ${left} 秒`;
    const names = t.ids.map((id) => (playerByID(s, id) || {}).nickname || "?");
    return `等待 ${names.join("、")}（${left} 秒）`;
  }
  const cur = playerByID(s, s.current_turn);
  if (cur && (cur.is_bot || state.away.get(cur.nickname) === "takeover")) return "人机行动中…";
  return "";
}

export function renderMatch(state, act, tickOnly) {
  const m = state.match;
  if (!m || !m.snapshot) {
    fill("match-info", el("span", { class: "muted" }, "等待对局数据…"));
    return;
  }
  const timer = $("match-timer");
  if (tickOnly) {
    if (timer) timer.textContent = timerText(state);
    return;
  }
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
    me && me.is_exited ? el("span", { class: "pill warn" }, "你已退出，等待其他人") : null,
    el("span", { id: "match-timer", class: "pill timer" }, timerText(state)),
    el("button", { type: "button", class: "ghost", onclick: () => act.setView("room") }, "房间"));

  renderPlayers(state, s, m);
  renderZones(s);
  renderPrompt(state, act);
  renderHand(state, act, s, m);
  renderLog(m);
}

function renderPlayers(state, s, m) {
  fill("players", (s.players || []).map((p) => {
    const away = state.away.get(p.nickname);
    return el("div", {
      class: "player" + (p.player_id === s.current_turn ? " current" : "") + (p.is_exited ? " exited" : "") +
        (p.player_id === m.myID ? " me" : ""),
      dataset: { player: String(p.player_id ?? "") },
    },
    el("div", { class: "name" }, String(p.nickname ?? ""),
      p.player_id === m.myID ? el("span", { class: "badge you" }, "你") : null,
      p.is_bot ? el("span", { class: "badge bot" }, "人机") : null,
      away === "takeover" ? el("span", { class: "badge away" }, "人机接管") : null,
      away === "disconnected" ? el("span", { class: "badge away" }, "断线") : null,
      p.is_exited ? el("span", { class: "badge idle" }, "已退出") : null),
    el("div", { class: "counts" }, `手牌 ${p.hand_card_count} · 质疑 ${p.challenge_zone_count}`),
    el("div", { class: "skills" }, (p.skill_zone || []).map((c) =>
      el("span", { class: "mini", title: cardText(c.type_id) }, String(c.name || cardName(c.type_id))))));
  }));
}

function renderZones(s) {
  const harmony = s.harmony_zone || [];
  fill("harmony-zone", harmony.length === 0 ? el("span", { class: "muted" }, "空") :
    harmony.map((h) => el("span", { class: "back", title: `第 ${h.order} 张` }, String(h.order))));
  const mine = s.my_challenge_zone || [];
  fill("my-challenges", mine.length === 0 ? el("span", { class: "muted" }, "无") :
    mine.map((c) => el("span", { class: "back" }, `来自 ${c.placed_by}`)));
}

function cardFace(c, extra) {
  return [
    el("span", { class: "card-name" }, String(c.name || cardName(c.type_id))),
    el("span", { class: "card-mp" }, `${c.mp} 分`),
    el("span", { class: "card-text" }, cardText(c.type_id)),
    extra,
  ];
}

function renderHand(state, act, s, m) {
  const hand = s.hand_cards || [];
  const canSelect = isMyTurn(m) && s.turn_phase === "select_card" && !m.answering;
  fill("hand", hand.length === 0 ? el("span", { class: "muted" }, "没有手牌") : hand.map((c, i) => {
    const unusable = isUnusable(c.type_id);
    return el("button", {
      type: "button",
      class: "card" + (m.selected === c.uid ? " selected" : "") + (unusable ? " unusable" : ""),
      dataset: { uid: String(c.uid ?? ""), type: String(c.type_id ?? "") },
      disabled: !canSelect || unusable,
      "aria-keyshortcuts": i < 9 ? String(i + 1) : undefined,
      onclick: () => {
        m.selected = c.uid;
        m.answering = true;
        act.send("select_card", { card_uid: c.uid });
        act.render();
      },
    }, cardFace(c, i < 9 ? el("kbd", {}, String(i + 1)) : null));
  }));

  let hint = "";
  if (s.phase !== "playing") hint = "";
  else if (!isMyTurn(m)) hint = "等待其他玩家";
  else if (s.turn_phase === "select_card") hint = "选择一张牌（数字键）";
  else if (s.turn_phase === "select_action") hint = "选择这张牌的用法";
  else if (s.turn_phase === "select_target") hint = "选择要质疑的玩家";
  $("turn-hint").textContent = hint;

  const actions = [];
  if (isMyTurn(m) && (s.turn_phase === "select_action" || s.turn_phase === "select_target")) {
    const chosen = hand.find((c) => c.uid === m.selected);
    actions.push(el("span", { class: "muted" }, chosen ? `已选：${chosen.name}` : "已选好一张牌"));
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
      for (const p of s.players || []) {
        if (p.player_id === m.myID) continue;
        actions.push(el("button", {
          type: "button", class: "target", dataset: { target: String(p.player_id ?? "") }, disabled: m.answering,
          onclick: () => confirm("challenge", p.player_id),
        }, `质疑 ${p.nickname}` + (p.is_exited ? "（已退出）" : "")));
      }
    }
  }
  fill("actions", actions);
}

function renderLog(m) {
  const log = $("game-log");
  const atBottom = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  fill(log, m.logs.map((l) => el("li", { class: l.system ? "system" : "" }, l.text)));
  if (atBottom) log.scrollTop = log.scrollHeight;
}

export function wireMatch(state, act) {
  document.addEventListener("keydown", (e) => {
    if (state.view !== "match" || !state.match || !state.match.snapshot) return;
    const t = e.target;
    if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT")) return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    let button = null;
    if (/^[1-9]$/.test(e.key)) {
      const prompt = document.querySelectorAll("#prompt button.choice");
      button = prompt.length > 0 ? prompt[Number(e.key) - 1] : document.querySelectorAll("#hand button.card")[Number(e.key) - 1];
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
