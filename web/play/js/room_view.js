// A room before (and between) matches: the seats, ready, chaos, bots, start,
// leave.

import { $, el, fill, show } from "./dom.js";

const AWAY = { disconnected: "断线", takeover: "人机接管" };

export function seatStatus(state, row) {
  const tags = [];
  if (row.is_host) tags.push(["host", "房主"]);
  if (row.is_bot) tags.push(["bot", "人机"]);
  const away = state.away.get(row.nickname);
  if (!row.is_bot) tags.push(away ? ["away", AWAY[away]] : ["online", "在线"]);
  tags.push(row.is_ready ? ["ready", "已准备"] : ["idle", "未准备"]);
  return tags;
}

// Only the rooms players make take bots from their host.
function takesBots(roomID) {
  return !/^TEST\d$/.test(roomID) && !roomID.startsWith("BOT_");
}

export function renderRoom(state, act) {
  const room = state.room;
  $("room-title").textContent = "房间 " + (state.roomID || "");
  if (!room) {
    fill("seat-rows");
    return;
  }
  const me = room.your_player_id;
  const mine = (room.players || []).find((r) => r.player_id === me);
  const waiting = room.state === "waiting";
  const managesBots = !!(mine && mine.is_host) && waiting && takesBots(String(room.room_id ?? ""));
  $("room-state").textContent = room.state === "playing" ? "游戏中" : "等待中";
  const rows = (room.players || []).map((row, i) =>
    el("tr", { class: row.player_id === me ? "me" : "", dataset: { player: String(row.player_id ?? "") } },
      el("td", {}, String(i + 1)),
      el("td", {}, String(row.nickname ?? ""), row.player_id === me ? el("span", { class: "badge you" }, "你") : null),
      el("td", {}, seatStatus(state, row).map(([k, t]) => el("span", { class: "badge " + k }, t)),
        managesBots && row.is_bot ? el("button", {
          type: "button", class: "ghost remove-bot",
          onclick: () => act.send("remove_bot", { player_id: row.player_id }),
        }, "移除") : null)));
  fill("seat-rows", rows);
  const ready = !!(mine && mine.is_ready);
  // A full room is refused by the server: room_state does not say the size.
  show("add-bot-button", managesBots);
  const ready$ = $("ready-button");
  ready$.textContent = ready ? "取消准备" : "准备";
  ready$.disabled = !waiting;
  $("chaos-switch").checked = state.chaos;
  $("chaos-switch").disabled = !waiting;
  show("start-button", !!(mine && mine.is_host) && waiting);
  show("back-to-match", !!state.match && (room.state === "playing" || !!state.settlement));
}

export function wireRoom(state, act) {
  $("ready-button").addEventListener("click", () => {
    const room = state.room;
    const mine = room && (room.players || []).find((r) => r.player_id === room.your_player_id);
    act.send("set_ready", { ready: !(mine && mine.is_ready) });
  });
  $("chaos-switch").addEventListener("change", (e) => {
    state.chaos = e.target.checked;
    act.send("set_chaos", { enabled: state.chaos });
  });
  $("start-button").addEventListener("click", () => act.send("start_game"));
  $("add-bot-button").addEventListener("click", () => act.send("add_bot"));
  // Leaving while the room's match runs gives the seat to the bots for good.
  $("leave-button").addEventListener("click", () => {
    if (state.match && state.room && state.room.state === "playing") act.leaveMatch();
    else act.send("leave_room");
  });
  $("back-to-match").addEventListener("click", () => act.setView("match"));
}
