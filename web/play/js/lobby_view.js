// The lobby: quick play against bots, creating and joining rooms, the room
// list.

import { $, el, fill } from "./dom.js";

const STATES = { waiting: "等待中", playing: "游戏中" };

export function renderLobby(state, act) {
  const rows = state.rooms.length === 0
    ? [el("tr", {}, el("td", { colspan: 5, class: "empty" }, "暂无房间"))]
    : state.rooms.map((r) =>
      el("tr", { dataset: { room: String(r.room_id ?? "") } },
        el("td", {}, el("code", {}, String(r.room_id ?? ""))),
        el("td", {}, STATES[r.state] || String(r.state ?? "")),
        el("td", {}, `${r.player_count}/${r.max_players}`),
        el("td", {}, String(r.real_players ?? "")),
        el("td", {}, el("button", {
          type: "button", class: "ghost",
          disabled: r.state !== "waiting" || r.player_count >= r.max_players,
          onclick: () => join(act, String(r.room_id)),
        }, "加入"))));
  fill("room-rows", rows);
}

function join(act, roomID) {
  act.send("join_room", { room_id: roomID, nickname: act.nickname() });
}

export function wireLobby(state, act) {
  $("form-quick").addEventListener("submit", (e) => {
    e.preventDefault();
    act.send("create_bot_room", { player_count: Number($("quick-count").value) });
  });
  $("form-create").addEventListener("submit", (e) => {
    e.preventDefault();
    act.send("create_room", { nickname: act.nickname(), max_players: Number($("create-seats").value) });
  });
  $("form-join").addEventListener("submit", (e) => {
    e.preventDefault();
    // Codes are capitals; players type them in any case.
    const id = $("join-room-id").value.trim().toUpperCase();
    if (id) join(act, id);
  });
  $("join-room-id").addEventListener("input", (e) => {
    const input = e.target;
    const at = input.selectionStart;
    input.value = input.value.toUpperCase();
    input.setSelectionRange(at, at);
  });
  for (const b of document.querySelectorAll("#test-rooms button")) b.addEventListener("click", () => join(act, b.dataset.room));
  $("refresh-rooms").addEventListener("click", () => act.send("list_rooms"));
}
