/*
 * Serves the admin panel as one raw string literal whose script drives everything in the browser.
 * On load the script asks the server whether the session still holds: if so, openPanel() swaps the
 * login box for the panel, runs each loader once and starts the three-second live timer; if not,
 * the login box stays until login() gets an ok. Loaders fetch through api() and rebuild their own
 * part of the page, so a failed request leaves the old rows standing. The two delete actions
 * reload their section whatever the server answered, while publishing reloads and clears its text
 * fields only on success.
 */
#include "admin/page.hpp"

namespace quorlane::admin {
namespace {

// Every value that comes from the server reaches the page through
// textContent (see `el` in the script), never through markup.
constexpr std::string_view kPage = R"PAGE(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="dark">
<title>Quorlane - Admin</title>
<style>
*{box-sizing:border-box}
body{margin:0;font-family:system-ui,-apple-system,"Segoe UI","PingFang SC","Microsoft YaHei",sans-serif;background:#0f1117;color:#e4e6eb;font-size:14px}
button{font:inherit;cursor:pointer;border:0;border-radius:6px;padding:8px 14px;background:#5b6cff;color:#fff}
button:hover{filter:brightness(1.1)}
button.ghost{background:#262a36;color:#c8cbd3}
button.danger{background:#d9485f}
input,textarea{font:inherit;color:#e4e6eb;background:#161922;border:1px solid #2f3442;border-radius:6px;padding:9px 11px;width:100%}
input:focus,textarea:focus{outline:none;border-color:#5b6cff}
textarea{min-height:90px;resize:vertical}
.hidden{display:none!important}
#login{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:#0f1117;z-index:10}
.login-box{width:320px;background:#181b24;border:1px solid #262a36;border-radius:12px;padding:32px;text-align:center}
.login-box h1{margin:0;font-size:28px;letter-spacing:1px}
.login-box p{margin:6px 0 24px;color:#8b90a0}
.login-box button{width:100%;margin-top:14px}
#login-error{min-height:20px;margin-top:12px;color:#ff6b81}
#panel{display:flex;min-height:100vh}
aside{width:210px;flex:none;background:#151821;border-right:1px solid #232734;display:flex;flex-direction:column;padding:24px 14px}
aside h2{margin:0 8px;font-size:22px}
aside .sub{margin:4px 8px 24px;color:#8b90a0;font-size:12px}
nav a{display:block;padding:10px 12px;border-radius:6px;color:#c8cbd3;cursor:pointer;margin-bottom:4px;user-select:none}
nav a.active,nav a:hover{background:#232838;color:#fff}
aside .foot{margin-top:auto}
aside .foot a{display:block;padding:10px 12px;color:#ff8a9b;cursor:pointer}
main{flex:1;padding:28px;overflow:auto}
.cards{display:grid;grid-template-columns:repeat(3,1fr);gap:16px;margin-bottom:22px}
.stat{background:#181b24;border:1px solid #262a36;border-radius:10px;padding:20px}
.stat .value{font-size:32px;font-weight:600}
.stat .label{color:#8b90a0;margin-top:4px}
.card{background:#181b24;border:1px solid #262a36;border-radius:10px;padding:20px;margin-bottom:22px}
.card-head{display:flex;align-items:center;justify-content:space-between;margin-bottom:14px}
.card-head h3{margin:0;font-size:16px}
table{width:100%;border-collapse:collapse}
th,td{text-align:left;padding:10px 8px;border-bottom:1px solid #232734;word-break:break-all}
th{color:#8b90a0;font-weight:500}
td.empty{text-align:center;color:#6f7484;padding:26px}
.badge{display:inline-block;padding:2px 8px;border-radius:10px;background:#26314f;color:#9fb1ff;font-size:12px}
.badge.warn{background:#4a2530;color:#ff9aab}
.muted{color:#8b90a0}
.field{margin-bottom:14px}
.field label{display:block;margin-bottom:6px;color:#aeb2bf}
.check{display:flex;align-items:center;gap:8px;margin-bottom:16px}
.check input{width:auto}
.release{display:grid;grid-template-columns:110px 1fr;gap:8px 12px;margin:14px 0}
.version{font-size:22px;font-weight:600;margin-right:10px}
pre{white-space:pre-wrap;background:#12151c;border:1px solid #232734;border-radius:6px;padding:12px;margin:0 0 14px}
code{font-family:ui-monospace,Consolas,monospace}
.seats{display:flex;flex-wrap:wrap;gap:6px}
.seat{display:inline-block;padding:2px 8px;border-radius:10px;background:#232838;color:#e4e6eb;font-size:12px;white-space:nowrap}
.seat small{color:#8b90a0}
.seat.bot{background:#1c2a2a}
.seat.away{background:#3a2f1c}
.seat.turn{outline:2px solid #5b6cff}
.legend{display:flex;gap:14px;color:#aeb2bf;font-size:12px}
.legend .key::before{content:"";display:inline-block;width:10px;height:3px;margin-right:6px;vertical-align:middle;background:currentColor}
.key.online,.line-online{color:#7d8bff;stroke:#7d8bff}
.key.matches,.line-matches{color:#3ecf8e;stroke:#3ecf8e}
#live-chart{display:block;width:100%;max-height:220px}
#live-chart polyline{fill:none;stroke-width:2}
#live-chart circle{stroke:none;fill:currentColor}
#live-chart .axis{stroke:#2f3442;stroke-width:1}
#live-chart text{fill:#8b90a0;font-size:11px}
</style>
</head>
<body>
<div id="login">
  <div class="login-box">
    <h1>Quorlane</h1>
    <p>Server Admin Panel</p>
    <input id="password" type="password" placeholder="管理密码" autocomplete="current-password">
    <button id="login-button" type="button">登 录</button>
    <div id="login-error"></div>
  </div>
</div>
<div id="panel" class="hidden">
  <aside>
    <h2>Quorlane</h2>
    <div class="sub">管理面板 v1.0</div>
    <nav>
      <a data-tab="dashboard" class="active">仪表盘</a>
      <a data-tab="users">用户管理</a>
      <a data-tab="updates">更新管理</a>
    </nav>
    <div class="foot"><a id="logout">退出登录</a></div>
  </aside>
  <main>
    <section id="tab-dashboard">
      <div class="cards">
        <div class="stat"><div class="value" id="stat-total-users">-</div><div class="label">注册用户</div></div>
        <div class="stat"><div class="value" id="stat-online-clients">-</div><div class="label">在线连接</div></div>
        <div class="stat"><div class="value" id="stat-active-rooms">-</div><div class="label">活跃房间</div></div>
      </div>
      <div class="card">
        <div class="card-head"><h3>在线用户</h3><button class="ghost" id="refresh-online" type="button">↻ 刷新</button></div>
        <table>
          <thead><tr><th>连接ID</th><th>用户名</th><th>昵称</th><th>版本</th><th>状态</th></tr></thead>
          <tbody id="online-rows"></tbody>
        </table>
      </div>
      <div class="card">
        <div class="card-head"><h3>房间与对局</h3><span class="muted" id="live-updated"></span></div>
        <table>
          <thead><tr><th>房间</th><th>状态</th><th>座位</th><th>当前回合</th><th>轮次</th><th>剩余时间</th><th>对局时长</th></tr></thead>
          <tbody id="live-rows"></tbody>
        </table>
      </div>
      <div class="card">
        <div class="card-head"><h3>最近一小时</h3><div class="legend"><span class="key online" id="legend-online">在线玩家</span><span class="key matches" id="legend-matches">进行中的对局</span></div></div>
        <svg id="live-chart" viewBox="0 0 600 170" role="img" aria-label="在线玩家与对局"></svg>
      </div>
    </section>
    <section id="tab-users" class="hidden">
      <div class="card">
        <div class="card-head"><h3>用户列表</h3><button class="ghost" id="refresh-users" type="button">↻ 刷新</button></div>
        <table>
          <thead><tr><th>ID</th><th>用户名</th><th>昵称</th><th>头像</th><th>注册时间</th><th>操作</th></tr></thead>
          <tbody id="user-rows"></tbody>
        </table>
      </div>
    </section>
    <section id="tab-updates" class="hidden">
      <div class="card">
        <div class="card-head"><h3>当前已发布版本</h3></div>
        <div id="update-current"></div>
      </div>
      <div class="card">
        <div class="card-head"><h3>发布新版本</h3></div>
        <div class="field"><label for="upd-version">版本号</label><input id="upd-version" type="text" placeholder="例: 1.1.0"></div>
        <div class="field"><label for="upd-file">更新包</label><input id="upd-file" type="file" accept=".zip"></div>
        <div class="field"><label for="upd-notes">更新说明</label><textarea id="upd-notes"></textarea></div>
        <label class="check"><input id="upd-mandatory" type="checkbox">强制更新</label>
        <button id="upd-publish" type="button">发布更新</button>
      </div>
    </section>
  </main>
</div>
<script>
"use strict";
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
  $("stat-active-rooms").textContent = s.active_rooms;
}

async function loadOnline() {
  const list = await api("/api/admin/online");
  if (list === undefined) return;
  const rows = $("online-rows");
  rows.replaceChildren();
  if (!Array.isArray(list) || list.length === 0) {
    rows.append(emptyRow(5, "暂无在线用户"));
    return;
  }
  for (const c of list) {
    rows.append(el("tr", {},
      el("td", {}, el("code", {}, String(c.id || "").slice(0, 8))),
      el("td", {}, c.username || "未登录"),
      el("td", {}, c.nickname || "-"),
      el("td", {}, c.version || "-"),
      el("td", {}, c.room_id ? el("span", {class: "badge"}, c.room_id) : "大厅")));
  }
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
    el("td", {}, m ? formatDuration(m.age_ms) : "-"));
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
  if (rooms.length === 0) rows.append(emptyRow(7, "暂无玩家或对局"));
  for (const r of rooms) rows.append(liveRow(r));
  drawChart(live.history);
  $("live-updated").textContent = "更新于 " + new Date().toLocaleTimeString();
}

// The live panel refreshes itself while the dashboard is in view.
const LIVE_REFRESH_MS = 3000;
let liveTimer = null;

function startLiveRefresh() {
  if (liveTimer !== null) return;
  liveTimer = setInterval(() => {
    if (!document.hidden && !$("tab-dashboard").classList.contains("hidden")) loadLive();
  }, LIVE_REFRESH_MS);
}

async function loadUsers() {
  const list = await api("/api/admin/users");
  if (list === undefined) return;
  const rows = $("user-rows");
  rows.replaceChildren();
  if (!Array.isArray(list) || list.length === 0) {
    rows.append(emptyRow(6, "暂无注册用户"));
    return;
  }
  for (const u of list) {
    rows.append(el("tr", {},
      el("td", {}, u.id),
      el("td", {}, el("b", {}, u.username)),
      el("td", {}, u.nickname),
      el("td", {}, u.avatar ? el("span", {class: "badge"}, u.avatar) : "-"),
      el("td", {}, u.created_at || "-"),
      el("td", {}, el("button", {class: "danger", type: "button", onclick: () => deleteUser(u.id)}, "删除"))));
  }
}

async function deleteUser(id) {
  if (!confirm("确定要删除此用户？此操作不可恢复。")) return;
  await postJSON("/api/admin/delete_user", {id: id});
  loadUsers();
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
  for (const t of ["dashboard", "users", "updates"]) $("tab-" + t).classList.toggle("hidden", t !== name);
  if (name === "dashboard") loadLive();
}

function openPanel() {
  $("login").classList.add("hidden");
  $("panel").classList.remove("hidden");
  loadStats();
  loadUsers();
  loadUpdate();
  loadOnline();
  loadLive();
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
$("refresh-online").addEventListener("click", () => { loadStats(); loadOnline(); });
$("refresh-users").addEventListener("click", loadUsers);
$("upd-publish").addEventListener("click", publishUpdate);

sessionValid().then((ok) => { if (ok) openPanel(); });
</script>
</body>
</html>
)PAGE";

}  // namespace

// The view points at a literal with static storage, so it stays valid for the whole run and
// callers may keep it without a copy. pagePolicy() hashes the text between the first exact
// "<script>" and the next "</script>", and likewise for style: an attribute on either opening tag
// would turn its hash into 'none' and the browser would refuse the element. The hashes don't cover
// inline handlers or style attributes either, which is why el() routes onclick through
// addEventListener. The page text must not contain the raw string's closing delimiter, which would
// end the literal early.
std::string_view adminPage() { return kPage; }

}  // namespace quorlane::admin
