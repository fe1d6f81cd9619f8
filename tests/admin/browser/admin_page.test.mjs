// The admin page end to end: the real server executable, headless Chromium
// driven through playwright-core, and an operator's round through the page.
//
// Environment: QUORLANE_SERVER_BIN (the server executable), ARTIFACT_DIR
// (where the dashboard screenshot goes), CHROMIUM (default /usr/bin/chromium).
// Exit status 77 means skipped: the reason is printed.

import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import assert from "node:assert/strict";

import { browserTestPrerequisites, expectCount, expectText, freePort, waitForServer } from "./server_process.mjs";

const PASSWORD = "browser-test-pass";
const artifactDir = process.env.ARTIFACT_DIR || path.join(os.tmpdir(), "quorlane-artifacts");

const { chromium, chromiumPath, serverBin } = await browserTestPrerequisites();

const dataDir = mkdtempSync(path.join(os.tmpdir(), "quorlane-browser-"));
const userDataDir = mkdtempSync(path.join(os.tmpdir(), "quorlane-chromium-"));
const port = await freePort();
const base = `http://127.0.0.1:${port}`;
const serverLog = [];
const server = spawn(serverBin, [], {
  env: {
    ...process.env, QUORLANE_LISTEN: `127.0.0.1:${port}`, QUORLANE_DATA_DIR: dataDir, QUORLANE_ADMIN_PASSWORD: PASSWORD,
    // Two free failures, then a wait far longer than the test.
    QUORLANE_ADMIN_LOGIN_FREE_FAILURES: "2", QUORLANE_ADMIN_LOGIN_FIRST_BACKOFF_MS: "600000",
  },
  stdio: ["ignore", "pipe", "pipe"],
});
server.stdout.on("data", (d) => serverLog.push(d.toString()));
server.stderr.on("data", (d) => serverLog.push(d.toString()));

let context;
let failed = false;
try {
  await waitForServer(base, server);
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
    viewport: { width: 1280, height: 800 },
  });
  await run(context);
} catch (e) {
  failed = true;
  console.error(e);
  console.error("--- server log ---\n" + serverLog.join(""));
} finally {
  if (context) await context.close().catch(() => {});
  server.kill("SIGTERM");
  rmSync(dataDir, { recursive: true, force: true });
  rmSync(userDataDir, { recursive: true, force: true });
}
console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
process.exit(failed ? 1 : 0);

// A game client on its own page: registers two accounts and logs in as the
// first, keeping its connection open so that the dashboard has a row.
async function connectGameClient(page) {
  await page.goto(base + "/");
  return page.evaluate(async () => {
    const ws = new WebSocket(`ws://${location.host}/ws`);
    await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
    const replies = [];
    ws.onmessage = (m) => replies.push(JSON.parse(m.data));
    const ask = async (type, payload, replyType) => {
      ws.send(JSON.stringify({ type, payload }));
      for (let i = 0; i < 100; i++) {
        const at = replies.findIndex((r) => r.type === replyType);
        if (at >= 0) return replies.splice(at, 1)[0].payload;
        await new Promise((r) => setTimeout(r, 50));
      }
      throw new Error(`no ${replyType}`);
    };
    const alice = await ask("register", { username: "alice", password: "pw-alice", nickname: "Alice <i>" }, "register_result");
    const bob = await ask("register", { username: "bob", password: "pw-bob", nickname: "Bob" }, "register_result");
    const login = await ask("login", { username: "alice", password: "pw-alice", version: "1.0.0" }, "login_result");
    window.gameSocket = ws;  // stays open while the test runs
    window.gameAsk = ask;
    window.gameReplies = replies;
    ws.onclose = (e) => { window.gameClosed = e.code; };
    return { alice: alice.success, bob: bob.success, login: login.success };
  });
}

// Waits (up to `ms`) until `check` gives true.
async function waitUntil(check, ms, what) {
  for (const end = Date.now() + ms; Date.now() < end;) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The live panel: the game client starts a match against the two bots of
// TEST3, and the panel, which refreshes itself, shows it running.
async function watchLiveMatch(page, game) {
  const live = page.locator("#live-rows tr");
  await expectText(live.locator("td"), "暂无玩家或对局");
  await game.evaluate(async () => {
    await window.gameAsk("join_room", { room_id: "TEST3", nickname: "Alice <i>" }, "room_joined");
    await window.gameAsk("start_game", undefined, "game_start");
  });
  const row = page.locator("#live-rows tr", { hasText: "TEST3" });
  const cell = (i) => row.locator("td").nth(i);
  // No reload: the panel's own refresh brings the match in, and with it
  // the time the idle human has left once the bots have played up to them.
  await waitUntil(async () => (await row.count()) === 1 && /^\d+ 秒$/.test(await cell(5).textContent()),
    15000, "the running match with its timer in the live panel");
  assert.equal(await cell(1).textContent(), "对局中");
  const seats = row.locator(".seat");
  assert.equal(await seats.count(), 3);
  assert.equal(await seats.filter({ hasText: "机器人" }).count(), 2);
  const human = seats.filter({ hasNotText: "机器人" });
  assert.equal(await human.count(), 1);
  assert.equal(await human.textContent(), "Alice <i> 房主");  // the nickname as text, not markup
  assert.equal(await row.locator(".seat.turn").count(), 1);
  const whoseTurn = await cell(3).textContent();
  assert.ok(["Alice <i>", "Bot-A", "Bot-B"].includes(whoseTurn), whoseTurn);
  assert.ok(Number(await cell(4).textContent()) >= 1, "round");
  const left = Number((await cell(5).textContent()).split(" ")[0]);
  assert.ok(left > 0 && left <= 30, `time left ${left}`);
  assert.match(await cell(6).textContent(), /^\d+:\d\d$/);
  // The chart: a line for each figure, from the point taken at start-up to
  // the one of the moment, which the legend reads out.
  assert.equal(await page.locator("#live-chart polyline").count(), 2);
  assert.equal(await page.locator("#live-chart circle").count(), 4);
  assert.equal(await page.locator("#legend-online").textContent(), "在线玩家 1");
  assert.equal(await page.locator("#legend-matches").textContent(), "进行中的对局 1");
  const shot = path.join(artifactDir, "admin-live.png");
  await page.screenshot({ path: shot, fullPage: true });
  console.log(`live panel screenshot: ${shot}`);
}

// A notice from the dashboard reaches the game client.
async function sendNotice(page, game) {
  await page.fill("#notice-text", "维护将在 10 分钟后开始");
  await page.click("#notice-send");
  await page.locator("#notice-result", { hasText: "已发送给 1 个连接" }).waitFor();
  await waitUntil(() => game.evaluate(() => window.gameReplies.some((r) => r.type === "server_notice" &&
    r.payload.message === "维护将在 10 分钟后开始" && r.payload.scope === "all")), 5000, "the notice at the game client");
}

// alice plays in TEST3: found by the search, banned from her row, she is
// told and closed, cannot log in again, and the audit shows who did it.
async function banPlayerInMatch(page, game, dialogs) {
  await page.click("nav >> text=用户管理");
  await page.fill("#user-search", "ALI");
  const users = page.locator("#user-rows tr");
  await waitUntil(async () => (await users.count()) === 1 && (await users.locator("b").textContent()) === "alice",
    5000, "the search to find alice alone");
  await expectText(users.locator("td").nth(6), "在线");
  await users.locator("text=封禁").click();
  assert.equal(dialogs.at(-1), "确定封禁此用户？其连接将被断开，且无法再登录。");
  await waitUntil(() => game.evaluate(() => window.gameClosed === 4005), 5000, "the banned player's connection to close");
  const told = await game.evaluate(() => window.gameReplies.filter((r) => r.type === "error").map((r) => r.payload.message));
  assert.deepEqual(told, ["账号已被封禁"]);
  await users.locator(".badge.warn", { hasText: "已封禁" }).waitFor();
  const relogin = await game.evaluate(async () => {
    const ws = new WebSocket(`ws://${location.host}/ws`);
    await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
    const reply = new Promise((resolve) => { ws.onmessage = (m) => resolve(JSON.parse(m.data)); });
    ws.send(JSON.stringify({ type: "login", payload: { username: "alice", password: "pw-alice" } }));
    const answer = await reply;
    ws.close();
    return answer;
  });
  assert.deepEqual(relogin, { type: "login_result", payload: { success: false, message: "账号已被封禁" } });
  await page.screenshot({ path: path.join(artifactDir, "admin-users.png"), fullPage: true });

  await page.click("nav >> text=操作记录");
  const ban = page.locator("#audit-rows tr", { hasText: "封禁" }).first();
  await ban.waitFor();
  assert.equal(await ban.locator("td").nth(2).textContent(), "user 1 (alice)");
  assert.equal(await ban.locator("td").nth(4).textContent(), "127.0.0.1");
  await page.locator("#audit-rows tr", { hasText: "发送通知" }).waitFor();
  await page.locator("#audit-rows tr", { hasText: "登录失败" }).first().waitFor();
  await page.screenshot({ path: path.join(artifactDir, "admin-audit.png"), fullPage: true });
}

// 100,000 more accounts, written straight into the database: the users tab
// still shows one page of them, searched and paged by the server. The
// figures are printed; the bound is loose, for a shared machine.
async function usersAtScale(page) {
  const seed = spawnSync("sqlite3", [path.join(dataDir, "game.db"),
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000) " +
    "INSERT INTO users (username, password_hash, salt, nickname) SELECT 'player' || x, 'x', 'x', '玩家' || x FROM n;"],
  { encoding: "utf8" });
  if (seed.error || seed.status !== 0) {
    console.log(`users at scale: skipped (no sqlite3 to seed the database: ${seed.error || seed.stderr})`);
    return;
  }
  await page.click("nav >> text=用户管理");
  const timed = (search) => page.evaluate(async (q) => {
    document.getElementById("user-search").value = q;
    userList.page = 1;
    const t0 = performance.now();
    await loadUsers();
    const ms = performance.now() - t0;
    return { ms, rows: document.querySelectorAll("#user-rows tr").length, height: document.documentElement.scrollHeight,
      pager: document.getElementById("users-page").textContent };
  }, search);
  const first = await timed("");
  assert.equal(first.rows, 50);
  assert.match(first.pager, /共 100001 人$/);
  const found = await timed("player9999");
  assert.equal(found.rows, 11);  // player9999 and player99990 to player99999
  console.log(`users at scale: first page ${first.ms.toFixed(1)} ms (page ${first.height} px tall), ` +
    `search ${found.ms.toFixed(1)} ms, fetched and rendered`);
  assert.ok(first.ms < 2000 && found.ms < 2000, "the users tab stays responsive with 100,000 users");
}

async function run(context) {
  const game = await context.newPage();
  assert.deepEqual(await connectGameClient(game), { alice: true, bob: true, login: true });

  const page = await context.newPage();
  const dialogs = [];
  page.on("dialog", async (d) => {
    dialogs.push(d.message());
    await d.accept();
  });
  await page.goto(base + "/admin");
  assert.equal(await page.title(), "Quorlane - Admin");

  // Login: an empty field asks for the password, a wrong one is refused.
  await page.click("text=登 录");
  await page.locator("#login-error", { hasText: "请输入密码" }).waitFor();
  await page.fill("input[placeholder='管理密码']", "wrong");
  await page.press("input[placeholder='管理密码']", "Enter");
  await page.locator("#login-error", { hasText: "密码错误" }).waitFor();
  await page.fill("input[placeholder='管理密码']", PASSWORD);
  await page.click("text=登 录");
  await page.locator("#panel").waitFor({ state: "visible" });

  // Dashboard: the three figures and the one connection.
  const figure = (label) => page.locator(".stat", { hasText: label }).locator(".value");
  await expectText(figure("注册用户"), "2");
  await expectText(figure("在线连接"), "1");
  // The rooms the live panel lists: nobody sits in the four test rooms yet.
  await expectText(figure("活跃房间"), "0");
  const row = page.locator("#online-rows tr");
  await expectText(row.locator("td").nth(1), "alice");
  assert.equal(await row.count(), 1);
  assert.equal((await row.locator("td").nth(0).textContent()).length, 8);
  assert.equal(await row.locator("td").nth(2).textContent(), "Alice <i>");
  assert.equal(await row.locator("td").nth(3).textContent(), "1.0.0");
  assert.equal(await row.locator("td").nth(4).textContent(), "大厅");
  mkdirSync(artifactDir, { recursive: true });
  const shot = path.join(artifactDir, "admin-dashboard.png");
  await page.screenshot({ path: shot, fullPage: true });
  console.log(`dashboard screenshot: ${shot}`);

  await watchLiveMatch(page, game);
  // The figures refresh with the panel, and count what it lists.
  await expectText(figure("活跃房间"), "1");
  await sendNotice(page, game);
  await banPlayerInMatch(page, game, dialogs);

  // Users: delete bob after confirming.
  await page.click("nav >> text=用户管理");
  await page.fill("#user-search", "");
  const users = page.locator("#user-rows tr");
  await expectCount(users, 2);
  assert.equal(await users.nth(0).locator("b").textContent(), "bob");  // newest first
  await users.nth(0).locator("text=删除").click();
  await expectCount(users, 1);
  assert.equal(await users.nth(0).locator("b").textContent(), "alice");
  assert.ok(dialogs.includes("确定要删除此用户？此操作不可恢复。"), dialogs.join(" | "));

  // Updates: nothing yet; publish through the form; the card shows it.
  await page.click("nav >> text=更新管理");
  await page.locator("#update-current", { hasText: "尚未发布任何客户端更新" }).waitFor();
  const pkg = Buffer.alloc(2048 + 307, 7);
  const sha = createHash("sha256").update(pkg).digest("hex");
  await page.click("text=发布更新");
  assert.equal(dialogs.at(-1), "请填写版本号并选择更新包文件");
  await page.fill("input[placeholder='例: 1.1.0']", "1.2.0");
  await page.setInputFiles("#upd-file", { name: "client-1.2.0.zip", mimeType: "application/zip", buffer: pkg });
  await page.fill("#upd-notes", "<script>alert(1)</script> fixes");
  await page.check("#upd-mandatory");
  await page.click("text=发布更新");
  const card = page.locator("#update-current");
  await card.locator("text=v1.2.0").waitFor();
  assert.equal(dialogs.at(-1), "✅ 发布成功！");
  for (const text of ["强制更新", "client-1.2.0.zip", "2.3 KB", `SHA256: ${sha.slice(0, 32)}...`]) {
    await card.locator(`text=${text}`).first().waitFor();
  }
  assert.equal(await card.locator("pre").textContent(), "<script>alert(1)</script> fixes");
  await page.screenshot({ path: path.join(artifactDir, "admin-updates.png"), fullPage: true });
  assert.equal(await page.inputValue("input[placeholder='例: 1.1.0']"), "");
  assert.equal(await page.inputValue("#upd-notes"), "");

  // What the page published is what clients are offered.
  const offer = await (await fetch(base + "/api/update/check?version=1.0.0")).json();
  assert.equal(offer.sha256, sha);
  assert.equal(offer.download_url, "/updates/client-1.2.0.zip");

  // Withdrawing and logging out go through the same checks of origin and
  // method as the rest: the page's own requests pass them.
  await card.locator("text=删除此版本").click();
  await card.locator("text=尚未发布任何客户端更新").waitFor();
  assert.equal(dialogs.at(-1), "确定删除已发布的更新？");
  assert.deepEqual(await (await fetch(base + "/api/admin/update_info")).json(), { published: false });
  await usersAtScale(page);
  await page.click("text=退出登录");
  await page.locator("#login").waitFor({ state: "visible" });
  assert.equal(await page.evaluate(async () => (await (await fetch("/api/admin/check_session")).json()).ok), false);

  // Failed logins hold this address back: past the free ones even the
  // right password is refused, and the page says to wait.
  const password = "input[placeholder='管理密码']";
  for (let i = 0; i < 2; i++) {
    await page.fill(password, `wrong-${i}`);
    await page.click("text=登 录");
    await page.locator("#login-error", { hasText: "密码错误" }).waitFor();
    await page.evaluate(() => { document.getElementById("login-error").textContent = ""; });
  }
  await page.fill(password, PASSWORD);
  await page.click("text=登 录");
  await page.locator("#login-error", { hasText: "尝试次数过多，请稍后再试" }).waitFor();
  assert.ok(await page.locator("#panel").isHidden());
}

