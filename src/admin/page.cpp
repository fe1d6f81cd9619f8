#include "admin/page.hpp"

#include <string>

namespace quorlane::admin {
namespace {

// Every value that comes from the server reaches the page through
// textContent (see `el` in the script), never through markup.
constexpr std::string_view kHead = R"PAGE(<!DOCTYPE html>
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
select{font:inherit;color:#e4e6eb;background:#161922;border:1px solid #2f3442;border-radius:6px;padding:8px 10px}
.tools{display:flex;gap:8px;align-items:center}
.tools input{width:220px}
.stat .hint{color:#6f7484;font-size:12px;margin-top:2px}
.actions{display:flex;gap:6px;flex-wrap:wrap}
.actions button,button.small{padding:4px 10px;font-size:12px}
button.warn{background:#b7791f}
.pager{display:flex;gap:10px;align-items:center;justify-content:flex-end;margin-top:12px;color:#8b90a0}
.notice-form{display:grid;grid-template-columns:3fr 1fr auto;gap:8px}
#notice-result{min-height:18px;margin-top:8px}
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
      <a data-tab="audit">操作记录</a>
    </nav>
    <div class="foot"><a id="logout">退出登录</a></div>
  </aside>
  <main>
    <section id="tab-dashboard">
      <div class="cards">
        <div class="stat"><div class="value" id="stat-total-users">-</div><div class="label">注册用户</div></div>
        <div class="stat"><div class="value" id="stat-online-clients">-</div><div class="label">在线连接</div></div>
        <div class="stat"><div class="value" id="stat-active-rooms">-</div><div class="label">活跃房间</div><div class="hint">有玩家或对局的房间，与下方面板一致</div></div>
      </div>
      <div class="card">
        <div class="card-head"><h3>在线用户</h3><button class="ghost" id="refresh-online" type="button">↻ 刷新</button></div>
        <table>
          <thead><tr><th>连接ID</th><th>用户名</th><th>昵称</th><th>版本</th><th>状态</th><th>操作</th></tr></thead>
          <tbody id="online-rows"></tbody>
        </table>
      </div>
      <div class="card">
        <div class="card-head"><h3>发送通知</h3></div>
        <div class="notice-form">
          <input id="notice-text" type="text" placeholder="通知内容，例: 维护将在 10 分钟后开始">
          <input id="notice-room" type="text" placeholder="房间号（留空发给所有人）">
          <button id="notice-send" type="button">发送</button>
        </div>
        <div id="notice-result" class="muted"></div>
      </div>
      <div class="card">
        <div class="card-head"><h3>房间与对局</h3><span class="muted" id="live-updated"></span></div>
        <table>
          <thead><tr><th>房间</th><th>状态</th><th>座位</th><th>当前回合</th><th>轮次</th><th>剩余时间</th><th>对局时长</th><th>操作</th></tr></thead>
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
        <div class="card-head"><h3>用户列表</h3>
          <div class="tools">
            <input id="user-search" type="search" placeholder="搜索用户名或昵称">
            <select id="user-sort" aria-label="排序">
              <option value="id_desc">最新注册</option>
              <option value="id">最早注册</option>
              <option value="username">用户名</option>
              <option value="last_login">最近登录</option>
            </select>
            <button class="ghost" id="refresh-users" type="button">↻ 刷新</button>
          </div>
        </div>
        <table>
          <thead><tr><th>ID</th><th>用户名</th><th>昵称</th><th>头像</th><th>注册时间</th><th>最近登录</th><th>状态</th><th>操作</th></tr></thead>
          <tbody id="user-rows"></tbody>
        </table>
        <div class="pager"><button class="ghost small" id="users-prev" type="button">上一页</button><span id="users-page"></span><button class="ghost small" id="users-next" type="button">下一页</button></div>
      </div>
    </section>
    <section id="tab-audit" class="hidden">
      <div class="card">
        <div class="card-head"><h3>操作记录</h3><button class="ghost" id="refresh-audit" type="button">↻ 刷新</button></div>
        <table>
          <thead><tr><th>时间</th><th>操作</th><th>对象</th><th>详情</th><th>地址</th></tr></thead>
          <tbody id="audit-rows"></tbody>
        </table>
        <div class="pager"><button class="ghost small" id="audit-prev" type="button">上一页</button><span id="audit-page"></span><button class="ghost small" id="audit-next" type="button">下一页</button></div>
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
)PAGE";

constexpr std::string_view kTail = R"PAGE(</script>
</body>
</html>
)PAGE";

}  // namespace

std::string_view adminPage() {
  static const std::string kPage = std::string(kHead) + std::string(adminPageScript()) + std::string(kTail);
  return kPage;
}

}  // namespace quorlane::admin
