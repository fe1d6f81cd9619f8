// The browser client: keeps the state the server has told it, renders the
// view that fits (account, lobby, room, match) and turns clicks into
// messages. Every message the server sends has its handler below.

import { Connection } from "./connection.js";
import { $, el, fill, show } from "./dom.js";
import { renderAccount, wireAccount } from "./account_view.js";
import { renderLobby, wireLobby } from "./lobby_view.js";
import { renderRoom, wireRoom } from "./room_view.js";
import { renderMatch, wireMatch } from "./match_view.js";
import { renderSettlement } from "./settlement_view.js";
import { passwordChanged, renderProfile, wireProfile } from "./profile_view.js";
import { Voice } from "./voice.js";
import { serverText } from "./texts.js";
import { loadRules, onRules } from "./rules.js";
import { renderRules, wireRules } from "./rules_view.js";
import { askFirst, wireConfirm } from "./confirm_view.js";
import { cue, muted, setMuted, unlockSound } from "./sound.js";
import { forgetMemory, loadMemory, saveMemory } from "./memory.js";
import { newMatch, takeSnapshot } from "./match_state.js";

const VERSION = "web-1.0";
const TOKEN_KEY = "quorlane.token";
const GUEST_KEY = "quorlane.guest";
// The server's answer when it could not reach its database: the saved
// token may well be good, so it is kept and tried again.
const STORE_FAILED = "登录失败：服务器存储错误";
const TOKEN_RETRY_MS = 5000;
// The server holds back tries from this address for a while: that says
// nothing about the token either.
const HELD_BACK = /^尝试次数过多，请 (\d+) 秒后再试$/;

// How long to wait before trying the saved token again after a refusal
// that is not the token's fault; 0 when the token itself was refused.
function tokenRetryDelay(message) {
  if (message === STORE_FAILED) return TOKEN_RETRY_MS;
  const held = HELD_BACK.exec(String(message ?? ""));
  return held ? Number(held[1]) * 1000 : 0;
}
// Close codes after which the saved session is dead: ended elsewhere (a
// password change, a log-out), the account deleted or banned.
const SESSION_GONE_CODES = [4002, 4003, 4005];

export const state = {
  view: "account",          // account | lobby | profile | room | match
  returnView: "",           // where the profile's back button leads
  user: null,               // {username, nickname, bio, avatar} once logged in
  guest: localStorage.getItem(GUEST_KEY) || "",
  loggingIn: false,
  pendingLogin: null,       // the credentials of a registration, to log in with
  ownProfileRequested: false,
  rooms: [],
  roomID: "",
  room: null,               // the last room_state
  chaos: false,             // what this client last asked for: rooms do not report it
  away: new Map(),          // nickname -> "disconnected" | "takeover"
  chat: [],
  match: null,              // {myID, target, count, snapshot, logs, selected, timer, arrived, seen}
  settlement: null,
  gameEnd: null,
  lookup: null,             // the last profile_info
  awaitingRejoin: false,
  rejoinRoom: "",           // the room of a rejoin under way: its views come before its room_state
};

// The room whose match this device keeps a record of.
function memoryRoom() {
  return state.roomID || state.rejoinRoom;
}

const conn = new Connection({
  onMessage: (type, payload) => {
    const handler = handlers[type];
    if (handler) handler(payload);
    render();
  },
  onBinary: (data) => voice.receive(data),
  onClose: (code) => {
    if (!SESSION_GONE_CODES.includes(code)) return;
    // The next connection starts as a guest; the "error" before the close
    // said why.
    localStorage.removeItem(TOKEN_KEY);
    forgetAccount();
    render();
  },
  onOpen: () => {
    const token = localStorage.getItem(TOKEN_KEY);
    if (token) {
      state.loggingIn = true;
      conn.send("login", { token, version: VERSION });
    } else if (state.roomID) {
      // A guest's seat went with the old connection.
      leftRoom("连接已断开，你已离开房间");
      state.view = state.guest ? "lobby" : "account";
      if (state.guest) conn.send("list_rooms");
    } else if (state.guest) {
      state.view = "lobby";
      conn.send("list_rooms");
    }
    render();
  },
  onStatus: (s, detail) => {
    const text = {
      connecting: "连接中…",
      open: "已连接",
      retrying: detail ? `连接断开，${(detail.delay / 1000).toFixed(1)} 秒后重连（第 ${detail.attempt} 次）` : "重连中…",
      closed: "未连接",
      replaced: "账号已在别处登录，本页已断开（刷新页面可重新连接）",
    }[s];
    const status = $("conn-status");
    status.textContent = text;
    status.dataset.state = s;
  },
});

const voice = new Voice((buffer) => conn.sendBinary(buffer), () => renderVoice());

// What the page does on the user's behalf; views call these.
export const act = {
  send: (type, payload) => {
    if (!conn.send(type, payload)) toast("尚未连接到服务器", "error");
  },
  login: (username, password) => {
    state.loggingIn = true;
    act.send("login", { username, password, version: VERSION });
  },
  register: (username, password, nickname) => {
    state.pendingLogin = { username, password };
    act.send("register", { username, password, nickname });
  },
  playAsGuest: (nickname) => {
    state.guest = nickname;
    localStorage.setItem(GUEST_KEY, nickname);
    state.view = "lobby";
    act.send("list_rooms");
    render();
  },
  logout: () => {
    if (inRunningMatch()) {
      askFirst("你正在对局中。退出登录会离开对局，由人机替你打完，你不能再回来。确定退出？", "退出登录", logOutNow);
      return;
    }
    logOutNow();
  },
  // Leaving a running match cannot be undone: the bots play the seat out.
  leaveMatch: () => {
    askFirst("离开后本局由人机替你打完，你不能再回到这一局。确定离开？", "离开对局", () => act.send("leave_room"));
  },
  playAgain: () => {
    const room = state.room;
    const mine = room && (room.players || []).find((r) => r.player_id === room.your_player_id);
    act.backToRoom();
    // The host starts the next match; anybody else says they are ready for it.
    if (mine && mine.is_host) act.send("start_game");
    else act.send("set_ready", { ready: true });
  },
  backToRoom: () => {
    state.settlement = null;
    state.gameEnd = null;
    state.match = null;
    act.setView("room");
  },
  // Keeps what the page knows of this match beyond a reload.
  remember: () => {
    const m = state.match;
    if (!m || !m.snapshot) return;
    saveMemory(memoryRoom(), { turnID: m.snapshot.turn_id, selected: m.selected, seen: m.seen });
  },
  nickname: () => (state.user ? state.user.nickname : state.guest),
  setView: (view) => {
    state.view = view;
    render();
  },
  toast,
  render: () => render(),
};

function inRunningMatch() {
  return !!(state.match && state.room && state.room.state === "playing" && !state.settlement);
}

function logOutNow() {
  // The seat is given up first, so that nobody waits for this player.
  if (state.roomID) conn.send("leave_room");
  if (state.user) {
    // The server ends the session; its answer finishes the log-out.
    act.send("logout");
    return;
  }
  localStorage.removeItem(GUEST_KEY);
  state.guest = "";
  leftRoom();
  state.view = "account";
  render();
}

function forgetAccount() {
  state.user = null;
  state.guest = "";
  leftRoom();
  state.view = "account";
}

function leftRoom(notice) {
  voice.stop();
  if (memoryRoom()) forgetMemory(memoryRoom());
  state.rejoinRoom = "";
  state.roomID = "";
  state.room = null;
  state.match = null;
  state.settlement = null;
  state.gameEnd = null;
  state.chat = [];
  state.away.clear();
  state.chaos = false;
  if (notice) toast(notice, "error");
}

function toLobby() {
  state.view = "lobby";
  conn.send("list_rooms");
}

function systemLine(text) {
  if (state.match) state.match.logs.push({ text, system: true });
}

const handlers = {
  heartbeat_ack: () => {},

  error: ({ message }) => {
    const text = String(message ?? "");
    if (state.awaitingRejoin) {
      state.awaitingRejoin = false;
      leftRoom();
      toLobby();
    }
    const m = state.match;
    if (m) {
      m.answering = false;
      if (m.snapshot && m.snapshot.turn_phase === "select_card") m.selected = "";
    }
    toast(serverText(text) || "出错了", "error");
  },

  register_result: (p) => {
    const pending = state.pendingLogin;
    state.pendingLogin = null;
    if (!p.success) {
      $("account-message").textContent = String(p.message ?? "注册失败");
      return;
    }
    toast(String(p.message ?? "注册成功"));
    if (pending) act.login(pending.username, pending.password);
  },

  login_result: (p) => {
    state.loggingIn = false;
    if (!p.success) {
      const hadToken = localStorage.getItem(TOKEN_KEY);
      const retryMs = hadToken ? tokenRetryDelay(p.message) : 0;
      if (retryMs > 0) {
        // Not the token's fault: keep it, and try again on this connection.
        toast(p.message === STORE_FAILED ? STORE_FAILED + "，稍后重试" : String(p.message), "error");
        setTimeout(() => {
          const token = localStorage.getItem(TOKEN_KEY);
          if (token && !state.user && conn.send("login", { token, version: VERSION })) state.loggingIn = true;
        }, retryMs);
        return;
      }
      localStorage.removeItem(TOKEN_KEY);
      $("account-message").textContent = String(p.message ?? "登录失败");
      if (hadToken) leftRoom();
      state.view = "account";
      return;
    }
    localStorage.setItem(TOKEN_KEY, p.token);
    localStorage.removeItem(GUEST_KEY);
    state.guest = "";
    state.user = { username: p.username, nickname: p.nickname, bio: p.bio, avatar: p.avatar };
    $("account-message").textContent = "";
    // A token login answers without the profile: ask for it.
    act.send("get_profile", { username: p.username });
    state.ownProfileRequested = true;
    if (p.active_room && p.active_player_id) {
      state.awaitingRejoin = true;
      state.rejoinRoom = String(p.active_room);
      act.send("rejoin_room", { room_id: p.active_room, player_id: p.active_player_id });
    } else if (state.roomID) {
      leftRoom("你已不在原来的房间");
      toLobby();
    } else if (state.view === "account") {
      toLobby();
    }
  },

  logout_result: (p) => {
    // "未登录": the server already counts this connection as a guest.
    if (!p.success && p.message !== "未登录") {
      toast(String(p.message ?? "退出失败"), "error");
      return;
    }
    localStorage.removeItem(TOKEN_KEY);
    localStorage.removeItem(GUEST_KEY);
    forgetAccount();
    toast(String(p.message ?? "已退出登录"));
  },

  change_password_result: (p) => passwordChanged(p),

  profile_updated: (p) => {
    if (!p.success) {
      toast(String(p.message ?? "更新失败"), "error");
      return;
    }
    if (state.user) Object.assign(state.user, { nickname: p.nickname, bio: p.bio, avatar: p.avatar });
    toast("资料已保存");
  },

  profile_info: (p) => {
    if (state.ownProfileRequested && p.success && state.user && p.username === state.user.username) {
      state.ownProfileRequested = false;
      Object.assign(state.user, { nickname: p.nickname, bio: p.bio, avatar: p.avatar });
      return;
    }
    state.lookup = p;
  },

  room_list: (p) => {
    state.rooms = Array.isArray(p.rooms) ? p.rooms : [];
  },

  room_created: (p) => enterRoom(p.room_id),
  room_joined: (p) => enterRoom(p.room_id),

  room_left: () => {
    leftRoom();
    toLobby();
  },

  room_state: (p) => {
    if (state.roomID && p.room_id !== state.roomID) return;
    // A player back under a new ID is no longer away.
    if (state.room) {
      const before = new Map((state.room.players || []).map((r) => [r.nickname, r.player_id]));
      for (const row of p.players || []) {
        const old = before.get(row.nickname);
        if (old && old !== row.player_id) state.away.delete(row.nickname);
      }
    }
    // A player who left a running match is still played by the bots until
    // its end: their mark stays while the room plays.
    const names = new Set((p.players || []).map((r) => r.nickname));
    if (p.state !== "playing") for (const n of [...state.away.keys()]) if (!names.has(n)) state.away.delete(n);
    state.roomID = p.room_id;
    state.room = p;
    if (p.state === "playing" && state.match && !state.settlement) state.view = "match";
    else if (p.state === "waiting" && state.view !== "match" && state.view !== "profile") state.view = "room";
  },

  chat: (p) => {
    state.chat.push({ sender: p.sender_id, nickname: p.nickname, text: p.text });
    if (state.chat.length > 200) state.chat.shift();
  },

  game_start: (p) => {
    // A new match starts with a blank record; a return picks its own up.
    if (!p.rejoin) forgetMemory(memoryRoom());
    const logs = state.match && p.rejoin ? state.match.logs : [];
    state.match = newMatch(p.your_player_id, p.harmony_target, p.player_count, loadMemory(memoryRoom()));
    state.match.logs = logs;
    state.settlement = null;
    state.gameEnd = null;
    state.view = "match";
    if (p.rejoin) systemLine("已重新连接到对局");
  },

  state_snapshot: (p) => {
    if (!state.match) state.match = newMatch(p.your_player_id, p.harmony_target, 0, loadMemory(memoryRoom()));
    if (takeSnapshot(state.match, p)) cue("card");
    act.remember();
  },

  // The server's own clock: whom it waits for, and when it acts for them.
  turn_timer: (p) => {
    if (!state.match) return;
    const ids = Array.isArray(p.waiting_for) ? p.waiting_for : [];
    state.match.timer = ids.length === 0 ? null : { ids, until: Date.now() + Number(p.remaining_ms || 0) };
  },

  match_history: (p) => {
    if (state.match && Array.isArray(p.log)) {
      const system = state.match.logs.filter((l) => l.system);
      state.match.logs = p.log.map((text) => ({ text: String(text ?? "") })).concat(system);
    }
    state.chat = (Array.isArray(p.chat) ? p.chat : []).map((c) => ({ sender: c.sender_id, nickname: c.nickname, text: c.text }));
  },

  game_log: (p) => {
    if (state.match) state.match.logs.push({ text: String(p.text ?? "") });
  },

  settlement_result: (p) => {
    state.settlement = p;
    state.view = "match";
    forgetMemory(memoryRoom());
    cue("end");
  },

  game_end: (p) => {
    state.gameEnd = p;
  },

  player_disconnected: (p) => {
    state.away.set(p.nickname, "disconnected");
    systemLine(String(p.message ?? ""));
    toast(String(p.message ?? ""));
  },

  player_bot_takeover: (p) => {
    state.away.set(p.nickname, "takeover");
    systemLine(String(p.message ?? ""));
    toast(String(p.message ?? ""));
  },

  // The operators speak: a banner that stays until closed or replaced.
  server_notice: (p) => {
    $("notice-text").textContent = String(p.message ?? "");
    $("notice-banner").classList.remove("hidden");
  },

  rejoin_result: (p) => {
    state.awaitingRejoin = false;
    state.rejoinRoom = "";
    if (!p.success) return;
    state.roomID = p.room_id;
    toast("已回到房间 " + p.room_id);
    if (!state.match || (state.room && state.room.state !== "playing")) state.view = "room";
  },
};

function enterRoom(roomID) {
  if (state.roomID !== roomID) {
    state.chat = [];
    state.away.clear();
    state.chaos = false;
  }
  state.roomID = String(roomID ?? "");
  state.match = null;
  state.settlement = null;
  state.gameEnd = null;
  state.view = "room";
}

let toastSeq = 0;
export function toast(text, kind) {
  const id = "toast-" + ++toastSeq;
  const node = el("div", { id, class: "toast " + (kind || "") }, text);
  $("toasts").append(node);
  setTimeout(() => node.remove(), 4000);
}

function render() {
  const loggedIn = !!state.user;
  $("who").textContent = loggedIn ? `${state.user.nickname}（${state.user.username}）` : state.guest ? `游客：${state.guest}` : "";
  show("logout-button", loggedIn || !!state.guest);
  show("profile-button", loggedIn);
  for (const v of ["account", "lobby", "profile", "room", "match"]) show("view-" + v, state.view === v);
  document.body.dataset.view = state.view;
  if (state.view === "account") renderAccount(state);
  if (state.view === "lobby") renderLobby(state, act);
  if (state.view === "profile") renderProfile(state);
  if (state.view === "room") renderRoom(state, act);
  if (state.view === "match") {
    renderMatch(state, act);
    renderSettlement(state, act);
  }
  renderChat();
  renderMute();
}

function renderMute() {
  const on = !muted();
  $("mute-button").textContent = on ? "声音：开" : "声音：关";
  $("mute-button").setAttribute("aria-pressed", on ? "false" : "true");
}

function renderChat() {
  const host = state.view === "match" ? $("match-chat-host") : state.view === "room" ? $("room-chat-host") : null;
  const chat = $("chat");
  if (!host) {
    chat.classList.add("hidden");
    return;
  }
  chat.classList.remove("hidden");
  if (chat.parentNode !== host) host.append(chat);
  const myID = state.match ? state.match.myID : state.room ? state.room.your_player_id : "";
  const lines = $("chat-lines");
  const atBottom = lines.scrollTop + lines.clientHeight >= lines.scrollHeight - 4;
  fill(lines, state.chat.map((c) =>
    el("li", { class: c.sender === myID ? "mine" : "" }, el("b", {}, (c.nickname || "无名") + "："), c.text)));
  if (atBottom) lines.scrollTop = lines.scrollHeight;
  renderVoice();
}

// Who is talking, by the nicknames of their seats.
function renderVoice() {
  const names = new Map();
  for (const r of (state.room && state.room.players) || []) names.set(r.player_id, r.nickname);
  const snapshot = state.match && state.match.snapshot;
  for (const p of (snapshot && snapshot.players) || []) names.set(p.player_id, p.nickname);
  const talkers = voice.talkers().map((id) => names.get(id) || "?");
  $("voice-status").textContent = voice.available()
    ? (talkers.length > 0 ? "正在说话：" + talkers.join("、") : "")
    : "语音需要 HTTPS 或 localhost";
  $("ptt").disabled = !voice.available();
}

function startTalking() {
  if (!state.roomID || !voice.available()) return;
  $("ptt").classList.add("talking");
  voice.start().catch(() => {
    $("ptt").classList.remove("talking");
    voice.stop();
    toast("无法使用麦克风", "error");
  });
}

function stopTalking() {
  $("ptt").classList.remove("talking");
  voice.stop();
}

function typing(target) {
  return target && ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}

// Countdowns tick between messages.
setInterval(() => {
  if (state.view === "match" && state.match && state.match.snapshot) renderMatch(state, act, true);
}, 1000);

// Push to talk: the button held down, or the T key.
const ptt = $("ptt");
ptt.addEventListener("pointerdown", (e) => {
  ptt.setPointerCapture(e.pointerId);
  startTalking();
});
for (const ev of ["pointerup", "pointercancel"]) ptt.addEventListener(ev, stopTalking);
ptt.addEventListener("keydown", (e) => {
  if ((e.key === " " || e.key === "Enter") && !e.repeat) {
    e.preventDefault();
    startTalking();
  }
});
ptt.addEventListener("keyup", (e) => {
  if (e.key === " " || e.key === "Enter") stopTalking();
});
document.addEventListener("keydown", (e) => {
  if ((e.key === "t" || e.key === "T") && !e.repeat && !typing(e.target) && !e.ctrlKey && !e.metaKey) startTalking();
});
document.addEventListener("keyup", (e) => {
  if (e.key === "t" || e.key === "T") stopTalking();
});
// Others' voices may play once the page has been touched.
document.addEventListener("pointerdown", () => {
  if (state.roomID) voice.unlock();
});
setInterval(() => {
  if (voice.heard.size > 0) renderVoice();
}, 250);

$("logout-button").addEventListener("click", act.logout);
$("notice-close").addEventListener("click", () => $("notice-banner").classList.add("hidden"));
$("profile-button").addEventListener("click", () => {
  state.returnView = state.view === "profile" ? state.returnView : state.view;
  act.setView("profile");
});
$("form-chat").addEventListener("submit", (e) => {
  e.preventDefault();
  const text = $("chat-text").value;
  if (!text.trim()) return;
  act.send("send_chat", { text });
  $("chat-text").value = "";
});
$("mute-button").addEventListener("click", () => {
  setMuted(!muted());
  renderMute();
});
for (const ev of ["pointerdown", "keydown"]) document.addEventListener(ev, unlockSound);
wireRules();
wireConfirm();
loadRules();
onRules(() => {
  renderRules();
  render();
});
wireAccount(act);
wireLobby(state, act);
wireRoom(state, act);
wireMatch(state, act);
wireProfile(state, act);

if (localStorage.getItem(TOKEN_KEY)) state.view = "lobby";
else if (state.guest) state.view = "lobby";
render();
conn.open();
