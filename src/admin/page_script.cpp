#include "admin/page.hpp"

namespace quorlane::admin {
namespace {

// The admin page's one script. Every value that comes from the server
// reaches the page through textContent (see `el`), never through markup.
constexpr std::string_view kScript = R"SCRIPT("use strict";
const $ = (id) => document.getElementById(id);

// Builds an element; strings among the children become text nodes, so
// nothing the server sends is ever read as markup.
function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (k === "onclick") node.addEventListener("click", v);
    else node.setAttribute(k, v);
  }
  for (const c of children) node.append(c instanceof Node ? c : String(c));
  return node;
}

function emptyRow(cols, text) {
  return el("tr", {}, el("td", {colspan: cols, class: "empty"}, text));
}

// The decoded answer (null is an answer too: no connections), or undefined
// when it is not a success (a 401 after the session was replaced, say): the
// caller then leaves the page as it is.
async function api(path, options) {
  try {
    const res = await fetch(path, Object.assign({credentials: "same-origin"}, options || {}));
    if (!res.ok) return undefined;
    return await res.json();
  } catch (e) {
    return undefined;
  }
}

function postJSON(path, body) {
  return api(path, {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body)});
}

function formatSize(n) {
  if (n < 1024) return n + " B";
  if (n < 1048576) return (n / 1024).toFixed(1) + " KB";
  return (n / 1048576).toFixed(1) + " MB";
}

async function loadStats() {
  const s = await api("/api/admin/stats");
  if (!s) return;
  $("stat-total-users").textContent = s.total_users;
  $("stat-online-clients").textContent = s.online_clients;
  // The rooms the live panel lists, not the idle test rooms.
  $("stat-active-rooms").textContent = s.rooms_in_use ?? s.active_rooms;
}

async function loadOnline() {
  const list = await api("/api/admin/online");
  if (list === undefined) return;
  const rows = $("online-rows");
  rows.replaceChildren();
  if (!Array.isArray(list) || list.length === 0) {
    rows.append(emptyRow(6, "暂无在线用户"));
    return;
  }
  for (const c of list) {
    rows.append(el("tr", {},
      el("td", {}, el("code", {}, String(c.id || "").slice(0, 8))),
      el("td", {}, c.username || "未登录"),
      el("td", {}, c.nickname || "-"),
      el("td", {}, c.version || "-"),
      el("td", {}, c.room_id ? el("span", {class: "badge"}, c.room_id) : "大厅"),
      el("td", {}, el("button", {class: "warn small", type: "button", onclick: () => kick({connection_id: c.id})}, "踢出"))));
  }
}

// The statistics, the connections and the live panel, read together so
// that their figures belong to one moment.
function loadDashboard() {
  loadStats();
  loadOnline();
  loadLive();
}

// Asks for a reason (empty is fine; cancel does nothing), then ends the
// connection or the account's connections.
async function kick(target) {
  const reason = prompt("踢出原因（可留空）", "");
  if (reason === null) return;
  const r = await postJSON("/api/admin/kick", Object.assign({reason: reason}, target));
  if (r && !r.ok) alert(r.message || "操作失败");
  loadDashboard();
  if (target.user_id) loadUsers();
}

async function endRoom(roomID) {
  if (!confirm("确定结束房间 " + roomID + " 并请出所有玩家？")) return;
  const r = await postJSON("/api/admin/end_room", {room_id: roomID});
  if (r && !r.ok) alert(r.message || "操作失败");
  loadDashboard();
}

async function sendNotice() {
  const message = $("notice-text").value.trim();
  const room = $("notice-room").value.trim();
  if (!message) {
    $("notice-result").textContent = "请输入通知内容";
    return;
  }
  const r = await postJSON("/api/admin/notice", room ? {message: message, room_id: room} : {message: message});
  if (r && r.ok) {
    $("notice-result").textContent = "已发送给 " + r.sent + " 个连接";
    $("notice-text").value = "";
  } else {
    $("notice-result").textContent = "发送失败: " + ((r && r.message) || "未知错误");
  }
  loadAudit();
}

// How long, as m:ss (or h:mm:ss from an hour on).
function formatDuration(ms) {
  const total = Math.max(0, Math.floor(Number(ms) / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor(total / 60) % 60;
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? h + ":" + String(m).padStart(2, "0") + ":" + s : m + ":" + s;
}

const ROOM_STATES = {playing: "对局中", waiting: "等待中"};

// One seat as a badge: the nickname, then what the seat is (bot, taken
// over, away, host); the seat whose turn it is has a ring.
function seatBadge(seat, turnPlayer) {
  const marks = [];
  if (seat.is_bot) marks.push("机器人");
  else if (seat.taken_over) marks.push("托管");
  else if (!seat.connected) marks.push("离线");
  if (seat.is_host) marks.push("房主");
  let cls = "seat";
  if (seat.is_bot) cls += " bot";
  else if (!seat.connected) cls += " away";
  if (turnPlayer && seat.player_id === turnPlayer) cls += " turn";
  const badge = el("span", {class: cls}, seat.nickname || "-");
  if (marks.length) badge.append(el("small", {}, " " + marks.join(" · ")));
  return badge;
}

function liveRow(r) {
  const m = r.match || null;
  const seats = el("div", {class: "seats"});
  for (const seat of Array.isArray(r.seats) ? r.seats : []) seats.append(seatBadge(seat, m && m.current_player_id));
  const left = m && m.timer_left_ms !== null && m.timer_left_ms !== undefined ? Math.ceil(m.timer_left_ms / 1000) + " 秒" : "-";
  return el("tr", {},
    el("td", {}, el("span", {class: "badge"}, r.room_id)),
    el("td", {}, ROOM_STATES[r.state] || r.state),
    el("td", {}, seats),
    el("td", {}, (m && m.current_nickname) || "-"),
    el("td", {}, m ? m.round : "-"),
    el("td", {}, left),
    el("td", {}, m ? formatDuration(m.age_ms) : "-"),
    el("td", {}, el("button", {class: "danger small", type: "button", onclick: () => endRoom(r.room_id)}, "结束")));
}

const SVG_NS = "http://www.w3.org/2000/svg";

function svgEl(tag, attrs, text) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, String(v));
  if (text !== undefined) node.textContent = String(text);
  return node;
}

// The last hour, newest point at the right edge: one line of players online
// and one of matches running, on a shared scale from 0 to the highest value.
function drawChart(points) {
  const list = (Array.isArray(points) ? points : []).filter((p) => Number.isFinite(Number(p.at)));
  const W = 600, H = 170, left = 30, right = 8, top = 10, bottom = 20;
  const num = (v) => Math.max(0, Number(v) || 0);
  const high = Math.max(1, ...list.map((p) => Math.max(num(p.online), num(p.matches))));
  const newest = list.length ? Number(list[list.length - 1].at) : 0;
  const x = (p) => W - right - Math.min(3600, newest - Number(p.at)) / 3600 * (W - left - right);
  const y = (v) => H - bottom - num(v) / high * (H - top - bottom);
  const chart = $("live-chart");
  chart.replaceChildren(
    svgEl("line", {class: "axis", x1: left, y1: y(0), x2: W - right, y2: y(0)}),
    svgEl("line", {class: "axis", x1: left, y1: y(high), x2: W - right, y2: y(high)}),
    svgEl("text", {x: left - 6, y: y(high) + 4, "text-anchor": "end"}, high),
    svgEl("text", {x: left - 6, y: y(0) + 4, "text-anchor": "end"}, 0),
    svgEl("text", {x: left, y: H - 4}, "-60 分钟"),
    svgEl("text", {x: W - right, y: H - 4, "text-anchor": "end"}, "现在"));
  for (const key of ["online", "matches"]) {
    const g = svgEl("g", {class: "line-" + key});
    g.append(svgEl("polyline", {points: list.map((p) => x(p).toFixed(1) + "," + y(p[key]).toFixed(1)).join(" ")}));
    for (const p of list) g.append(svgEl("circle", {cx: x(p).toFixed(1), cy: y(p[key]).toFixed(1), r: 2}));
    chart.append(g);
  }
  const last = list[list.length - 1];
  $("legend-online").textContent = "在线玩家" + (last ? " " + num(last.online) : "");
  $("legend-matches").textContent = "进行中的对局" + (last ? " " + num(last.matches) : "");
}

async function loadLive() {
  const live = await api("/api/admin/live");
  if (!live) return;
  const rows = $("live-rows");
  rows.replaceChildren();
  const rooms = Array.isArray(live.rooms) ? live.rooms : [];
  if (rooms.length === 0) rows.append(emptyRow(8, "暂无玩家或对局"));
  for (const r of rooms) rows.append(liveRow(r));
  drawChart(live.history);
  $("live-updated").textContent = "更新于 " + new Date().toLocaleTimeString();
}

// The dashboard refreshes itself while it is in view: its figures, the
// connections and the live panel together.
const LIVE_REFRESH_MS = 3000;
let liveTimer = null;

function startLiveRefresh() {
  if (liveTimer !== null) return;
  liveTimer = setInterval(() => {
    if (!document.hidden && !$("tab-dashboard").classList.contains("hidden")) loadDashboard();
  }, LIVE_REFRESH_MS);
}

// One page of users at a time: the server searches, sorts and pages.
const USERS_PER_PAGE = 50;
const userList = {page: 1, pages: 1};

function pageCount(total, size) {
  return Math.max(1, Math.ceil(Number(total) / size));
}

async function loadUsers() {
  const query = new URLSearchParams({q: $("user-search").value.trim(), sort: $("user-sort").value,
    page: String(userList.page), size: String(USERS_PER_PAGE)});
  const r = await api("/api/admin/users?" + query);
  if (r === undefined || !r || !Array.isArray(r.users)) return;
  userList.pages = pageCount(r.total, USERS_PER_PAGE);
  $("users-page").textContent = "第 " + userList.page + " / " + userList.pages + " 页，共 " + r.total + " 人";
  $("users-prev").disabled = userList.page <= 1;
  $("users-next").disabled = userList.page >= userList.pages;
  const rows = $("user-rows");
  rows.replaceChildren();
  if (r.users.length === 0) {
    rows.append(emptyRow(8, $("user-search").value.trim() ? "没有匹配的用户" : "暂无注册用户"));
    return;
  }
  for (const u of r.users) {
    const status = el("td", {}, u.online ? el("span", {class: "badge"}, "在线") : el("span", {class: "muted"}, "离线"));
    if (u.banned) status.append(" ", el("span", {class: "badge warn"}, "已封禁"));
    const actions = el("div", {class: "actions"});
    if (u.online) actions.append(el("button", {class: "warn", type: "button", onclick: () => kick({user_id: u.id})}, "踢出"));
    actions.append(u.banned
      ? el("button", {class: "ghost", type: "button", onclick: () => setBanned(u.id, false)}, "解封")
      : el("button", {class: "warn", type: "button", onclick: () => setBanned(u.id, true)}, "封禁"));
    actions.append(el("button", {class: "danger", type: "button", onclick: () => deleteUser(u.id)}, "删除"));
    rows.append(el("tr", {},
      el("td", {}, u.id),
      el("td", {}, el("b", {}, u.username)),
      el("td", {}, u.nickname),
      el("td", {}, u.avatar ? el("span", {class: "badge"}, u.avatar) : "-"),
      el("td", {}, u.created_at || "-"),
      el("td", {}, u.last_login || "-"),
      status,
      el("td", {}, actions)));
  }
}

async function setBanned(id, banned) {
  if (banned && !confirm("确定封禁此用户？其连接将被断开，且无法再登录。")) return;
  const r = await postJSON(banned ? "/api/admin/ban" : "/api/admin/unban", {id: id});
  if (r && !r.ok) alert(r.message || "操作失败");
  loadUsers();
  loadDashboard();
}

const AUDIT_PER_PAGE = 50;
const auditList = {page: 1, pages: 1};
const AUDIT_ACTIONS = {
  login: "登录", login_failed: "登录失败", login_refused: "登录被拒", logout: "退出登录",
  kick: "踢出", ban: "封禁", unban: "解封", end_room: "结束房间", notice: "发送通知",
  delete_user: "删除用户", publish_update: "发布更新", delete_update: "删除更新",
};

async function loadAudit() {
  const r = await api("/api/admin/audit?page=" + auditList.page + "&size=" + AUDIT_PER_PAGE);
  if (!r || !Array.isArray(r.entries)) return;
  auditList.pages = pageCount(r.total, AUDIT_PER_PAGE);
  $("audit-page").textContent = "第 " + auditList.page + " / " + auditList.pages + " 页，共 " + r.total + " 条";
  $("audit-prev").disabled = auditList.page <= 1;
  $("audit-next").disabled = auditList.page >= auditList.pages;
  const rows = $("audit-rows");
  rows.replaceChildren();
  if (r.entries.length === 0) rows.append(emptyRow(5, "暂无操作记录"));
  for (const e of r.entries) {
    rows.append(el("tr", {},
      el("td", {}, e.at),
      el("td", {}, AUDIT_ACTIONS[e.action] || e.action),
      el("td", {}, e.target || "-"),
      el("td", {}, e.detail || "-"),
      el("td", {}, el("code", {}, e.address))));
  }
}

async function deleteUser(id) {
  if (!confirm("确定要删除此用户？此操作不可恢复。")) return;
  await postJSON("/api/admin/delete_user", {id: id});
  loadUsers();
  loadAudit();
}

async function loadUpdate() {
  const r = await api("/api/admin/update_info");
  if (!r) return;
  const box = $("update-current");
  box.replaceChildren();
  if (!r.published || !r.info) {
    box.append(el("div", {class: "muted"}, "尚未发布任何客户端更新"));
    return;
  }
  const i = r.info;
  box.append(
    el("div", {},
      el("span", {class: "version"}, "v" + i.version),
      i.mandatory ? el("span", {class: "badge warn"}, "强制更新") : el("span", {class: "badge"}, "可选更新")),
    el("div", {class: "release"},
      el("span", {class: "muted"}, "文件名"), el("span", {}, i.filename),
      el("span", {class: "muted"}, "大小"), el("span", {}, formatSize(i.size)),
      el("span", {class: "muted"}, "发布时间"), el("span", {}, i.published_at),
      el("span", {class: "muted"}, "校验"), el("code", {}, "SHA256: " + String(i.sha256).slice(0, 32) + "...")),
    el("pre", {}, i.release_notes),
    el("button", {class: "danger", type: "button", onclick: deleteUpdate}, "删除此版本"));
}

async function deleteUpdate() {
  if (!confirm("确定删除已发布的更新？")) return;
  await api("/api/admin/delete_update", {method: "POST"});
  loadUpdate();
}

async function publishUpdate() {
  const version = $("upd-version").value.trim();
  const file = $("upd-file").files[0];
  if (!version || !file) {
    alert("请填写版本号并选择更新包文件");
    return;
  }
  const form = new FormData();
  form.append("version", version);
  form.append("file", file);
  form.append("release_notes", $("upd-notes").value);
  form.append("mandatory", $("upd-mandatory").checked ? "true" : "false");
  const button = $("upd-publish");
  button.disabled = true;
  const r = await api("/api/admin/publish_update", {method: "POST", body: form});
  button.disabled = false;
  if (r && r.ok) {
    alert("✅ 发布成功！");
    loadUpdate();
    $("upd-version").value = "";
    $("upd-notes").value = "";
  } else {
    alert("发布失败: " + ((r && r.message) || "未知错误"));
  }
}

async function sessionValid() {
  const r = await api("/api/admin/check_session");
  return !!(r && r.ok);
}

function showTab(name) {
  for (const a of document.querySelectorAll("nav a")) a.classList.toggle("active", a.dataset.tab === name);
  for (const t of ["dashboard", "users", "updates", "audit"]) $("tab-" + t).classList.toggle("hidden", t !== name);
  if (name === "dashboard") loadDashboard();
  if (name === "audit") loadAudit();
}

function openPanel() {
  $("login").classList.add("hidden");
  $("panel").classList.remove("hidden");
  loadDashboard();
  loadUsers();
  loadUpdate();
  loadAudit();
  startLiveRefresh();
}

async function login() {
  const password = $("password").value;
  if (!password) {
    $("login-error").textContent = "请输入密码";
    return;
  }
  // Read by hand rather than through api(): after repeated failures the
  // server holds this address back (429), which is not a wrong password.
  let res;
  try {
    res = await fetch("/api/admin/login", {method: "POST", credentials: "same-origin",
      headers: {"Content-Type": "application/json"}, body: JSON.stringify({password: password})});
  } catch (e) {
    res = undefined;
  }
  const r = res && res.ok ? await res.json().catch(() => undefined) : undefined;
  if (r && r.ok) {
    $("login-error").textContent = "";
    openPanel();
  } else if (res && res.status === 429) {
    $("login-error").textContent = "尝试次数过多，请稍后再试";
  } else {
    $("login-error").textContent = "密码错误";
  }
}

$("login-button").addEventListener("click", login);
$("password").addEventListener("keydown", (e) => { if (e.key === "Enter") login(); });
for (const a of document.querySelectorAll("nav a")) a.addEventListener("click", () => showTab(a.dataset.tab));
$("logout").addEventListener("click", async () => {
  await api("/api/admin/logout", {method: "POST"});
  location.reload();
});
$("refresh-online").addEventListener("click", loadDashboard);
$("refresh-users").addEventListener("click", loadUsers);
$("notice-send").addEventListener("click", sendNotice);
// A search waits for a pause in the typing, and starts from the first page.
let searchTimer = null;
$("user-search").addEventListener("input", () => {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(() => { userList.page = 1; loadUsers(); }, 250);
});
$("user-sort").addEventListener("change", () => { userList.page = 1; loadUsers(); });
$("users-prev").addEventListener("click", () => { if (userList.page > 1) { userList.page--; loadUsers(); } });
$("users-next").addEventListener("click", () => { if (userList.page < userList.pages) { userList.page++; loadUsers(); } });
$("refresh-audit").addEventListener("click", loadAudit);
$("audit-prev").addEventListener("click", () => { if (auditList.page > 1) { auditList.page--; loadAudit(); } });
$("audit-next").addEventListener("click", () => { if (auditList.page < auditList.pages) { auditList.page++; loadAudit(); } });
$("upd-publish").addEventListener("click", publishUpdate);

sessionValid().then((ok) => { if (ok) openPanel(); });
)SCRIPT";

}  // namespace

std::string_view adminPageScript() { return kScript; }

}  // namespace quorlane::admin
