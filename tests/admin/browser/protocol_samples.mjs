// Not a test: prints one real message of every type, in each direction, as
// a running server sends and takes them, for the examples of
// docs/protocol.md. Starts the server executable on a free port, drives
// raw WebSocket clients from a Chromium page (registering, rooms, chat,
// several matches against bots answering every prompt, a disconnection with
// its takeover after the grace period) and writes JSON lines to stdout:
// {"dir":"in"|"out","type":...,"note":...,"raw":"<the frame>"}.
//
//   QUORLANE_SERVER_BIN=build/release/quorlane-server node protocol_samples.mjs > samples.jsonl
//
// Takes one to three minutes: the takeover waits out its grace period, and
// matches go on until every kind of prompt has come (some need luck).

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { browserTestPrerequisites, freePort, waitForServer } from "./server_process.mjs";

const { chromium, chromiumPath, serverBin } = await browserTestPrerequisites();
const dataDir = mkdtempSync(path.join(os.tmpdir(), "quorlane-samples-"));
const port = await freePort();
const base = `http://127.0.0.1:${port}`;
const server = spawn(serverBin, [], {
  env: { ...process.env, QUORLANE_LISTEN: `127.0.0.1:${port}`, QUORLANE_DATA_DIR: dataDir },
  stdio: ["ignore", "ignore", "inherit"],
});
let browser;
try {
  await waitForServer(base, server);
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ["--no-sandbox"] });
  const page = await browser.newPage();
  await page.goto(base + "/");
  const lines = await page.evaluate(capture);
  for (const l of lines) console.log(JSON.stringify(l));
} finally {
  if (browser) await browser.close();
  server.kill("SIGTERM");
  rmSync(dataDir, { recursive: true, force: true });
}

// Runs in the page.
async function capture() {
  const seen = new Map();  // key -> sample
  const keep = (dir, type, raw, note) => {
    const key = `${dir}|${type}|${note || ""}`;
    if (!seen.has(key)) seen.set(key, { dir, type, note, raw });
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  async function client(name) {
    const ws = new WebSocket(`ws://${location.host}/ws`);
    const c = { name, ws, inbox: [], all: [], wake: null };
    ws.onmessage = (m) => {
      if (typeof m.data !== "string") return;
      const msg = JSON.parse(m.data);
      msg.raw = m.data;
      c.inbox.push(msg);
      c.all.push(msg);
      if (c.onMessage) c.onMessage(msg);
      if (c.wake) c.wake();
    };
    await new Promise((res, rej) => { ws.onopen = res; ws.onerror = rej; });
    c.send = (type, payload, note) => {
      const raw = JSON.stringify(payload === undefined ? { type } : { type, payload });
      keep("out", type, raw, note);
      ws.send(raw);
    };
    // The next message of `type` (earlier ones of other types are kept).
    c.next = async (type, note, ms = 5000) => {
      const end = Date.now() + ms;
      for (;;) {
        const i = c.inbox.findIndex((m) => m.type === type);
        if (i >= 0) {
          const m = c.inbox.splice(i, 1)[0];
          keep("in", type, m.raw, note);
          return m.payload;
        }
        if (Date.now() > end) throw new Error(`${name}: no ${type}`);
        await new Promise((r) => { c.wake = r; setTimeout(r, 100); });
      }
    };
    c.drain = () => { c.inbox.length = 0; };
    return c;
  }

  const a = await client("a");
  a.send("heartbeat");
  await a.next("heartbeat_ack");
  a.send("register", { username: "alice", password: "pw-alice", nickname: "Alice" });
  await a.next("register_result", "success");
  a.send("register", { username: "alice", password: "pw-alice" }, "taken");
  await a.next("register_result", "failure");
  a.send("login", { username: "alice", password: "wrong" }, "wrong password");
  await a.next("login_result", "failure");
  a.send("login", { username: "alice", password: "pw-alice", version: "1.0.0" }, "password");
  const login = await a.next("login_result", "success");
  a.send("update_profile", { nickname: "Alice", bio: "喜欢推理", avatar: "cat" });
  await a.next("profile_updated", "success");
  a.send("get_profile", { username: "alice" });
  await a.next("profile_info", "success");
  a.send("get_profile", { username: "nobody" }, "unknown");
  await a.next("profile_info", "failure");
  a.send("list_rooms");
  await a.next("room_list");

  const b = await client("b");
  b.send("update_profile", { bio: "x" }, "guest");
  await b.next("error", "未登录");
  b.send("join_room", { room_id: "NOPE00", nickname: "Bob" }, "unknown room");
  await b.next("error", "Cannot join room");
  b.send("create_bot_room", { player_count: 7 }, "bad count");
  await b.next("error", "人数必须在3-6之间");
  b.send("rejoin_room", { room_id: "X" }, "missing");
  await b.next("error", "缺少参数");
  b.send("rejoin_room", { room_id: "TEST3", player_id: "bot_TEST3_0" }, "refused");
  await b.next("error", "无法重连到对局");

  // A player-made room with three humans: chat, ready, chaos, a start by
  // a non-host, then a match that one of them drops out of.
  a.send("create_room", { nickname: "Alice", max_players: 3 });
  const created = await a.next("room_created");
  await a.next("room_state", "created");
  b.send("join_room", { room_id: created.room_id, nickname: "Bob" });
  await b.next("room_joined");
  b.send("set_ready", { ready: true });
  b.send("set_chaos", { enabled: true });
  b.send("send_chat", { text: "大家好" });
  await b.next("chat");
  b.send("start_game", undefined, "not host");
  await b.next("error", "Only host can start");
  a.send("start_game", undefined, "too few");
  await a.next("error", "Need 3+ players");
  const cl = await client("c");
  cl.send("register", { username: "carol", password: "pw-carol", nickname: "Carol" });
  await cl.next("register_result");
  cl.send("login", { username: "carol", password: "pw-carol" });
  await cl.next("login_result");
  cl.send("join_room", { room_id: created.room_id, nickname: "Carol" });
  await cl.next("room_joined");
  await sleep(200);
  for (const c of [a, b, cl]) c.drain();
  a.send("start_game");
  await a.next("game_start");
  await a.next("state_snapshot", "match start");
  // Carol drops out; Bob hears of it, and of the takeover a minute later.
  const carolToken = (await (async () => {
    const m = cl.all.find((x) => x.type === "login_result");
    return m.payload.token;
  })());
  cl.ws.close();
  await b.next("player_disconnected");
  const takeover = b.next("player_bot_takeover", "", 75000);

  // Meanwhile: matches against bots, answering every prompt, until every
  // kind of prompt has been seen or time runs out.
  const kinds = new Set();
  const d = await client("d");
  d.send("register", { username: "dave", password: "pw-dave", nickname: "Dave" });
  await d.next("register_result");
  d.send("login", { token: login.token }, "token");
  await d.next("login_result", "token");
  d.send("login", { username: "dave", password: "pw-dave" });
  await d.next("login_result");
  let settled = false;
  let myID = "";
  let uses = 0;
  d.onMessage = (msg) => {
    if (msg.type === "game_start") myID = msg.payload.your_player_id;
    if (msg.type === "game_end") settled = true;
    if (msg.type === "error") keep("in", "error", msg.raw, msg.payload.message);
    if (msg.type !== "state_snapshot") return;
    const s = msg.payload;
    const e = s.effect;
    if (e && e.needs_response) {
      kinds.add(e.choice_type);
      keep("in", "state_snapshot", msg.raw, "prompt " + e.choice_type);
      const data = e.choice_data || {};
      let answer = {};
      const first = (k) => (Array.isArray(data[k]) && data[k].length ? data[k][0] : null);
      switch (e.choice_type) {
        case "select_player": answer = { player_id: first("targets").player_id }; break;
        case "select_option": answer = { value: first("options").value }; break;
        case "select_challenge_card": answer = { card_uid: first("cards").uid, owner_id: first("cards").owner_id }; break;
        case "select_skill_card": case "select_harmony_card": answer = { card_uid: first("cards").uid }; break;
        case "select_card_from_hand": case "all_select_card": answer = { card_uid: s.hand_cards[0].uid }; break;
        case "view_cards": answer = { ok: true }; break;
        default: break;
      }
      setTimeout(() => d.send("effect_response", answer, e.choice_type), 50);
      return;
    }
    if (e) keep("in", "state_snapshot", msg.raw, "waiting for another");
    if (s.phase !== "playing" || s.current_turn !== myID) return;
    if (s.turn_phase === "select_card") {
      const card = (s.hand_cards || []).find((c) => c.type_id !== "culprit");
      if (card) setTimeout(() => d.send("select_card", { card_uid: card.uid }), 50);
    } else if (s.turn_phase === "select_action") {
      uses++;
      const action = uses % 5 === 0 ? "harmony" : uses % 7 === 0 ? "challenge" : "skill";
      setTimeout(() => d.send("confirm_action", { action }, action), 50);
    } else if (s.turn_phase === "select_target") {
      const other = s.players.find((p) => p.player_id !== myID);
      setTimeout(() => d.send("confirm_action", { action: "challenge", target_player_id: other.player_id }, "challenge target"), 50);
    }
  };
  const wanted = ["select_player", "select_card_from_hand", "select_challenge_card", "select_skill_card",
    "select_harmony_card", "all_select_card", "select_option", "view_cards"];
  const until = Date.now() + 180000;
  let first = true;
  while (Date.now() < until && !wanted.every((k) => kinds.has(k))) {
    settled = false;
    if (first) {
      d.send("create_bot_room", { player_count: 4 });
      await d.next("room_joined");
      first = false;
    }
    d.drain();
    d.send("start_game");
    await d.next("game_start");
    // A refused move: a card nobody holds.
    if (kinds.size === 0) d.send("select_card", { card_uid: "c_999" }, "refused");
    while (!settled && Date.now() < until + 30000) await sleep(100);
    for (const t of ["game_log", "settlement_result", "game_end"]) await d.next(t).catch(() => {});
  }
  d.send("leave_room");
  await d.next("room_left");

  await takeover;
  // Carol comes back (after the takeover) with her token.
  const c2 = await client("c2");
  c2.send("login", { token: carolToken, version: "1.0.0" }, "token, seat held");
  await c2.next("login_result", "seat held");
  const held = c2.all.find((m) => m.type === "login_result").payload;
  c2.send("rejoin_room", { room_id: held.active_room, player_id: held.active_player_id });
  await c2.next("game_start", "rejoin");
  await c2.next("state_snapshot", "rejoin");
  await c2.next("room_state", "rejoin");
  await c2.next("rejoin_result");
  for (const c of [a, b, c2, d]) for (const m of c.inbox) keep("in", m.type, m.raw, m.type === "error" ? m.payload.message : "");
  return [...seen.values()].concat([{ dir: "info", type: "kinds", raw: [...kinds].join(",") }]);
}
