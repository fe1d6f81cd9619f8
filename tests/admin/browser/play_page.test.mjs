// The browser client at /play end to end: the real server executable,
// headless Chromium driven through playwright-core, and a player who
// registers, chats and talks with a guest, reads the rules page, and plays a
// whole 4-seat match against bots through the page alone (clicking cards
// and answering whatever prompts come), reloading the page in the middle of
// the match, to a settlement that explains the result; starts another
// match, closes the page and comes back to it, and leaves it after a
// confirmation; then changes the password, which ends another device's
// session, and logs out. A guest plays on a phone's screen with the
// server's clock in sight. Every view passes an accessibility audit.
//
// Environment: QUORLANE_SERVER_BIN (the server executable), ARTIFACT_DIR
// (where the screenshots go), CHROMIUM (default /usr/bin/chromium).
// Exit status 77 means skipped: the reason is printed.

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import assert from "node:assert/strict";

import { browserTestPrerequisites, expectCount, expectText, freePort, waitForServer } from "./server_process.mjs";
import { audit } from "./page_audit.mjs";

const artifactDir = process.env.ARTIFACT_DIR || path.join(os.tmpdir(), "quorlane-artifacts");
// A whole match against bots takes well under a minute at the server's own
// pace; past this the page is taken to be stuck.
const MATCH_DEADLINE_MS = 90000;
// The phone the guest plays on.
const PHONE = { width: 390, height: 844 };
// For the operators' notice the page shows.
const ADMIN_PASSWORD = "play-test-admin";

const { chromium, chromiumPath, serverBin } = await browserTestPrerequisites();

const dataDir = mkdtempSync(path.join(os.tmpdir(), "quorlane-play-"));
const port = await freePort();
const base = `http://127.0.0.1:${port}`;
const serverLog = [];
let server = startServer();

// The server on its port and data directory; started again by the test, it
// keeps the accounts and loses every room.
function startServer() {
  const s = spawn(serverBin, [], {
    env: { ...process.env, QUORLANE_LISTEN: `127.0.0.1:${port}`, QUORLANE_DATA_DIR: dataDir, QUORLANE_ADMIN_PASSWORD: ADMIN_PASSWORD },
    stdio: ["ignore", "pipe", "pipe"],
  });
  s.stdout.on("data", (d) => serverLog.push(d.toString()));
  s.stderr.on("data", (d) => serverLog.push(d.toString()));
  return s;
}

// Script errors and refused resources (a Content-Security-Policy violation
// is one) of every page, checked at the end.
const pageProblems = [];

// What the server told each page: the types received, the text of every
// "error" (a refusal means the page sent something it should not) and the
// last settlement.
const received = new Map();

let browser;
let rules;
let failed = false;
const started = Date.now();
try {
  await waitForServer(base, server);
  await checkServedFiles();
  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      // A microphone that plays a tone, given without asking.
      "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
    ],
  });
  await run(browser);
} catch (e) {
  failed = true;
  console.error(e);
  console.error("--- server log ---\n" + serverLog.join(""));
} finally {
  if (browser) await browser.close().catch(() => {});
  server.kill("SIGTERM");
  rmSync(dataDir, { recursive: true, force: true });
}
console.log(`run time ${((Date.now() - started) / 1000).toFixed(1)} s`);
console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
process.exit(failed ? 1 : 0);

function watch(page, who) {
  page.on("pageerror", (e) => pageProblems.push(`${who}: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error") pageProblems.push(`${who}: ${m.text()}`);
  });
  const seen = { types: new Set(), errors: [], voice: [], starts: 0, hand: null, arrived: [] };
  received.set(who, seen);
  page.on("websocket", (ws) => {
    ws.on("framereceived", ({ payload }) => {
      if (typeof payload !== "string") {
        seen.voice.push(Buffer.from(payload));
        return;
      }
      const msg = JSON.parse(payload);
      seen.types.add(msg.type);
      if (msg.type === "error") seen.errors.push(msg.payload.message);
      if (msg.type === "settlement_result") seen.settlement = msg.payload;
      if (msg.type === "game_start") {
        seen.starts++;
        seen.hand = null;
      }
      if (msg.type === "state_snapshot") {
        // Cards that appear in the hand from one view to the next, the
        // deal apart.
        const hand = (msg.payload.hand_cards || []).map((c) => c.uid);
        if (seen.hand) {
          const fresh = hand.filter((uid) => !seen.hand.includes(uid));
          if (fresh.length > 0) seen.arrived = fresh;
        }
        seen.hand = hand;
      }
    });
  });
  return page;
}

// The page and its files come with their types and the headers that keep
// them from being read as anything else; a path that names no file is 404.
async function checkServedFiles() {
  const cases = [
    ["/play", "text/html; charset=utf-8"],
    ["/play/", "text/html; charset=utf-8"],
    ["/play/play.css", "text/css; charset=utf-8"],
    ["/play/js/app.js", "text/javascript; charset=utf-8"],
    ["/play/img/alien.svg", "image/svg+xml"],
  ];
  for (const [p, type] of cases) {
    const res = await fetch(base + p);
    assert.equal(res.status, 200, p);
    assert.equal(res.headers.get("content-type"), type, p);
    assert.equal(res.headers.get("x-content-type-options"), "nosniff", p);
    assert.match(res.headers.get("content-security-policy"), /script-src 'self'/, p);
  }
  assert.equal((await fetch(base + "/play/js/missing.js")).status, 404);
  // The rules the page shows, as the server's card table has them.
  const res = await fetch(base + "/play/rules.json");
  assert.equal(res.status, 200);
  assert.equal(res.headers.get("content-type"), "application/json");
  rules = await res.json();
  assert.equal(rules.cards.length, 13);
  for (const c of rules.cards) assert.equal((await fetch(base + `/play/img/${c.type_id}.svg`)).status, 200, c.type_id);
  assert.equal((await fetch(base + "/play", { method: "POST" })).status, 405);
}

// Each person has a context of their own: their own saved token.
function newPerson(browser) {
  return browser.newContext({ viewport: { width: 1280, height: 860 }, permissions: ["microphone"] });
}

// An operator's notice to everyone comes up as a banner, text as text,
// until the player closes it.
async function noticeBanner(page) {
  const login = await fetch(base + "/api/admin/login", { method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ password: ADMIN_PASSWORD }) });
  const cookie = login.headers.get("set-cookie").split(";")[0];
  const sent = await (await fetch(base + "/api/admin/notice", { method: "POST",
    headers: { "Content-Type": "application/json", Cookie: cookie },
    body: JSON.stringify({ message: "<b>维护</b>将在 10 分钟后开始" }) })).json();
  assert.equal(sent.ok, true);
  await page.locator("#notice-banner").waitFor({ state: "visible" });
  assert.equal(await page.locator("#notice-text").textContent(), "<b>维护</b>将在 10 分钟后开始");
  await page.click("#notice-close");
  await page.locator("#notice-banner").waitFor({ state: "hidden" });
}

async function run(browser) {
  const context = await newPerson(browser);
  let page = watch(await context.newPage(), "player");
  await page.goto(base + "/play");
  await expectText(page.locator("#conn-status"), "已连接");
  await page.locator("#view-account").waitFor();
  mkdirSync(artifactDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactDir, "play-login.png") });
  await audit(page, "login");
  // The tabs are a tab list: the arrow keys move along it.
  await page.focus("#tab-login");
  await page.keyboard.press("ArrowRight");
  assert.equal(await page.locator("#tab-register").getAttribute("aria-selected"), "true");
  assert.equal(await page.locator("#panel-register").isVisible(), true);

  // Register (which logs in), with a nickname that would be markup if the
  // page ever inserted it as such.
  await page.click("#view-account .tab[data-tab=register]");
  await page.fill("#register-username", "player1");
  await page.fill("#register-password", "secret-pw");
  await page.fill("#register-nickname", "<b>玩家</b>");
  await page.press("#register-nickname", "Enter");
  await page.locator("#view-lobby").waitFor();
  await expectText(page.locator("#who"), "<b>玩家</b>（player1）");
  await expectCount(page.locator("#room-rows tr[data-room]"), 4);  // the test rooms
  await page.screenshot({ path: path.join(artifactDir, "play-lobby.png") });
  await audit(page, "lobby");
  // The sound switch says its state and is remembered.
  await page.click("#mute-button");
  assert.equal(await page.locator("#mute-button").getAttribute("aria-pressed"), "true");
  assert.equal(await page.evaluate(() => localStorage.getItem("quorlane.muted")), "1");
  await page.click("#mute-button");
  assert.equal(await page.locator("#mute-button").getAttribute("aria-pressed"), "false");

  // The profile: edited, then looked up as anybody would see it.
  await page.click("#profile-button");
  await page.fill("#profile-bio", "<i>喜欢推理</i>");
  await page.click("#form-profile button[type=submit]");
  await page.fill("#lookup-username", "player1");
  await page.press("#lookup-username", "Enter");
  await expectText(page.locator("#lookup-result dd").last(), "<i>喜欢推理</i>");
  await page.click("#profile-back");
  await page.locator("#view-lobby").waitFor();

  await noticeBanner(page);
  await chatWithGuest(browser, page);
  await readTheRules(page);

  // Quick play: a 4-seat room with three bots, this player as host.
  await page.selectOption("#quick-count", "4");
  await page.click("#quick-play");
  await page.locator("#view-room").waitFor();
  await expectCount(page.locator("#seat-rows tr"), 4);
  assert.equal(await page.locator("#seat-rows tr.me .badge.host").count(), 1);
  assert.equal(await page.locator("#seat-rows .badge.bot").count(), 3);

  // Matches until one has shown this player a prompt (nearly always the
  // first): the page must carry every match to its settlement.
  let stats = { arrivals: 0, moves: 0, answers: 0, kinds: new Set(), reloaded: false, prompted: false, keyed: false, audited: false, helped: false };
  for (let match = 1; match <= 3 && !stats.prompted; match++) {
    await page.click("#start-button");
    await page.locator("#view-match").waitFor();
    await playToSettlement(page, stats);
    await page.screenshot({ path: path.join(artifactDir, "play-settlement.png") });
    await checkSettlement(page, received.get("player").settlement);
    if (match === 1) await audit(page, "settlement");
    await page.click("#back-to-room");
    await page.locator("#view-room").waitFor();
    await expectText(page.locator("#room-state"), "等待中");
  }
  console.log(`moves ${stats.moves}, answers ${stats.answers}, cards arrived ${stats.arrivals}, prompt kinds: ${[...stats.kinds].join(", ")}`);
  assert.ok(stats.reloaded, "the page was reloaded during a match");
  assert.ok(stats.audited, "the match view was never audited on this player's turn");
  assert.ok(stats.helped, "a card's rules were never opened from the hand");
  assert.ok(stats.prompted, "no effect prompt came in three matches");
  assert.ok(stats.moves >= 3, `only ${stats.moves} moves made through the page`);
  // Checked before the restart below, whose refused connection attempts
  // Chromium reports as errors.
  assert.deepEqual(pageProblems, []);
  const player = received.get("player");
  assert.deepEqual(player.errors, [], "the server refused something the page sent");
  for (const type of ["register_result", "login_result", "room_state", "chat", "game_start", "state_snapshot",
    "game_log", "settlement_result", "game_end", "rejoin_result", "turn_timer", "match_history"]) {
    assert.ok(player.types.has(type), `no ${type} reached the page`);
  }

  page = await returnToAMatch(context, page);
  await playOnAPhone(browser);
  assert.deepEqual(pageProblems, []);

  // The server goes away and comes back without the room: the page shows
  // that it is retrying, reconnects, logs in again by its saved token and
  // returns to the lobby.
  server.kill("SIGTERM");
  await new Promise((resolve) => (server.exitCode !== null ? resolve() : server.once("exit", resolve)));
  await page.locator("#conn-status[data-state=retrying]").waitFor();
  server = startServer();
  await waitForServer(base, server);
  await page.locator("#conn-status[data-state=open]").waitFor({ timeout: 20000 });
  await page.locator("#view-lobby").waitFor();
  await expectText(page.locator("#who"), "<b>玩家</b>（player1）");

  await changePasswordAndLogOut(browser, page);
}

function savedToken(p) {
  return p.evaluate(() => localStorage.getItem("quorlane.token"));
}

// A second device of the same account; the password changed from the
// profile ends its session (it is told, closed and back at the login form,
// its saved token gone), while this page stays logged in. Then a real
// log-out: the server ends the session, so the token saved before it logs
// nobody in anywhere.
async function changePasswordAndLogOut(browser, page) {
  const otherContext = await newPerson(browser);
  const other = watch(await otherContext.newPage(), "other device");
  await other.goto(base + "/play");
  await other.fill("#login-username", "player1");
  await other.fill("#login-password", "secret-pw");
  await other.press("#login-password", "Enter");
  await other.locator("#view-lobby").waitFor();
  const otherToken = await savedToken(other);
  assert.match(otherToken, /^[0-9a-f]{64}$/);

  await page.click("#profile-button");
  await page.fill("#password-old", "wrong-pw");
  await page.fill("#password-new", "new-secret");
  await page.click("#form-password button[type=submit]");
  await expectText(page.locator("#password-message"), "密码错误");
  await page.fill("#password-old", "secret-pw");
  await page.click("#form-password button[type=submit]");
  await expectText(page.locator("#password-message"), "密码已修改");
  assert.equal(await page.locator("#password-old").inputValue(), "");
  await other.locator("#view-account").waitFor();
  assert.equal(await savedToken(other), null);
  assert.deepEqual(received.get("other device").errors, ["密码已修改，请重新登录"]);
  await page.click("#profile-back");
  await page.locator("#view-lobby").waitFor();
  await expectText(page.locator("#who"), "<b>玩家</b>（player1）");

  const token = await savedToken(page);
  await page.click("#logout-button");
  await page.locator("#view-account").waitFor();
  assert.equal(await savedToken(page), null);
  assert.ok(received.get("player").types.has("logout_result"), "no logout_result reached the page");
  await page.reload();
  await expectText(page.locator("#conn-status"), "已连接");
  await page.locator("#view-account").waitFor();
  assert.equal(await page.locator("#who").textContent(), "");

  for (const dead of [token, otherToken]) {
    await other.evaluate((t) => localStorage.setItem("quorlane.token", t), dead);
    await other.reload();
    await other.locator("#view-account").waitFor();
    await expectText(other.locator("#account-message"), "无效的令牌");
  }
  await page.fill("#login-username", "player1");
  await page.fill("#login-password", "secret-pw");
  await page.press("#login-password", "Enter");
  await expectText(page.locator("#account-message"), "密码错误");
  await page.fill("#login-password", "new-secret");
  await page.press("#login-password", "Enter");
  await page.locator("#view-lobby").waitFor();
  await expectText(page.locator("#who"), "<b>玩家</b>（player1）");
  await otherContext.close();
}

// A guest and the logged-in player in one room see each other's chat, as
// text.
async function chatWithGuest(browser, page) {
  await page.selectOption("#create-seats", "4");
  await page.click("#form-create button[type=submit]");
  await page.locator("#view-room").waitFor();
  const title = await page.locator("#room-title").textContent();
  const roomID = title.replace("房间 ", "");
  assert.match(roomID, /^[A-Z0-9]{6}$/);
  await audit(page, "room");

  const guestContext = await newPerson(browser);
  const guest = watch(await guestContext.newPage(), "guest");
  await guest.goto(base + "/play");
  await guest.click("#view-account .tab[data-tab=guest]");
  await guest.fill("#guest-nickname", "游客<i>");
  await guest.press("#guest-nickname", "Enter");
  await guest.locator("#view-lobby").waitFor();
  // Typed in small letters, shown and sent in capitals.
  await guest.fill("#join-room-id", roomID.toLowerCase());
  assert.equal(await guest.locator("#join-room-id").inputValue(), roomID);
  await guest.press("#join-room-id", "Enter");
  await guest.locator("#view-room").waitFor();
  await expectCount(page.locator("#seat-rows tr"), 2);
  await expectCount(guest.locator("#seat-rows tr"), 2);

  // The host seats a bot and takes it out again; the guest has no such
  // buttons.
  assert.equal(await guest.locator("#add-bot-button").isVisible(), false);
  await page.click("#add-bot-button");
  await expectCount(guest.locator("#seat-rows .badge.bot"), 1);
  assert.equal(await guest.locator("#seat-rows .remove-bot").count(), 0);
  await page.click("#seat-rows .remove-bot");
  await expectCount(guest.locator("#seat-rows tr"), 2);

  await page.fill("#chat-text", "你好 <script>alert(1)</script>");
  await page.press("#chat-text", "Enter");
  await expectText(guest.locator("#chat-lines li").last(), "<b>玩家</b>：你好 <script>alert(1)</script>");
  await guest.fill("#chat-text", "游客来了");
  await guest.click("#form-chat button[type=submit]");
  await expectText(page.locator("#chat-lines li").last(), "游客<i>：游客来了");
  await expectCount(page.locator("#chat-lines li"), 2);

  // Push to talk: while the player holds the button, the guest receives
  // the relayed frames (the player's ID, then 16-bit samples) and shows who
  // is talking; the player hears nothing of their own.
  const playerID = await page.locator("#seat-rows tr.me").getAttribute("data-player");
  await page.locator("#ptt").hover();
  await page.mouse.down();
  await expectText(guest.locator("#voice-status"), "正在说话：<b>玩家</b>");
  await page.waitForTimeout(500);
  await page.mouse.up();
  const frames = received.get("guest").voice;
  assert.ok(frames.length >= 3, `${frames.length} voice frames reached the guest`);
  for (const f of frames) {
    assert.equal(f.readUInt16BE(0), playerID.length);
    assert.equal(f.subarray(2, 2 + playerID.length).toString(), playerID);
    assert.equal((f.length - 2 - playerID.length) % 2, 0);
  }
  assert.ok(frames.some((f) => f.subarray(2 + playerID.length).some((b) => b !== 0)), "only silence was sent");
  assert.equal(received.get("player").voice.length, 0);
  await expectText(guest.locator("#voice-status"), "");

  await guest.click("#leave-button");
  await guest.locator("#view-lobby").waitFor();
  await expectCount(page.locator("#seat-rows tr"), 1);
  await guestContext.close();
  await page.click("#leave-button");
  await page.locator("#view-lobby").waitFor();
}

// Plays through the page until the settlement shows: answers any prompt,
// confirms a selected card (skill, harmony or a challenge in turn), selects
// a card on this player's turn. Once, on this player's turn, audits the
// view and opens a card's rules from the hand; reloads the page once, with
// a card selected after the player's first move.
async function playToSettlement(page, stats) {
  const deadline = Date.now() + MATCH_DEADLINE_MS;
  const uses = ["challenge", "skill", "harmony", "skill"];
  let screenshotTaken = false;
  while (!(await page.locator("#settlement").isVisible())) {
    assert.ok(Date.now() < deadline, "the match did not reach its settlement");
    const choices = page.locator("#prompt button.choice:not([disabled])");
    if (await clickable(choices)) {
      const kind = await page.locator("#prompt").getAttribute("data-choice");
      stats.kinds.add(kind);
      if (!screenshotTaken) {
        await page.screenshot({ path: path.join(artifactDir, "play-prompt.png") });
        screenshotTaken = true;
        stats.prompted = true;
      }
      const n = await choices.count();
      await choices.nth(Math.floor(Math.random() * n)).click().catch(() => {});
      stats.answers++;
      continue;
    }
    const targets = page.locator("#actions button.target:not([disabled])");
    if (await clickable(targets)) {
      // The first challenge target is taken by its digit.
      if (!stats.targetKeyed) {
        stats.targetKeyed = true;
        assert.equal(await targets.first().getAttribute("aria-keyshortcuts"), "1");
        await page.keyboard.press("1");
      } else {
        await targets.first().click().catch(() => {});
      }
      stats.moves++;
      continue;
    }
    const use = uses[stats.moves % uses.length];
    const action = page.locator(`#actions button[data-action=${use}]:not([disabled])`);
    if (await clickable(action)) {
      // The first skill or harmony is played from the keyboard, the rest by
      // clicking.
      if (!stats.keyed && use !== "challenge") {
        stats.keyed = true;
        await page.keyboard.press(use === "skill" ? "s" : "h");
        // Taken: the choice of use goes away.
        await page.locator("#actions button[data-action]").first().waitFor({ state: "detached", timeout: 5000 });
      } else {
        await action.click().catch(() => {});
      }
      if (use !== "challenge") stats.moves++;
      continue;
    }
    const cards = page.locator("#hand button.card:not([disabled])");
    if (await clickable(cards)) {
      if (!stats.audited) await onMyTurn(page, stats);
      const n = await cards.count();
      const pick = Math.floor(Math.random() * n);
      const uid = await cards.nth(pick).getAttribute("data-uid");
      const position = await page.locator("#hand button.card").evaluateAll(
        (all, wanted) => all.findIndex((b) => b.dataset.uid === wanted), uid);
      if (stats.moves === 0 && position < 9) await page.keyboard.press(String(position + 1));
      else await cards.nth(pick).click().catch(() => {});
      if (!stats.reloaded && stats.moves >= 1) await reloadWithACardSelected(page, stats, uid);
      continue;
    }
    await checkArrivals(page, stats);
    await page.waitForTimeout(100);
  }
}

// A card that came into the hand since the last view is marked as just
// arrived while it is there and nothing newer has come.
async function checkArrivals(page, stats) {
  const seen = received.get("player");
  const fresh = seen.arrived;
  if (fresh.length === 0) return;
  seen.arrived = [];
  for (const uid of fresh) {
    const card = page.locator(`#hand button.card[data-uid="${uid}"]`);
    await waitFor(async () => (await card.count()) === 0 || seen.arrived.length > 0 ||
      (await card.getAttribute("class")).includes("arrived"), `the card ${uid} that arrived is not marked`, 5000);
  }
  stats.arrivals += fresh.length;
}

// This player's turn, a card to choose: the page says so to a screen
// reader and shows the server's clock for them; the view passes the audit;
// a card's "？" opens the rules at that card, and Escape closes them.
async function onMyTurn(page, stats) {
  stats.audited = true;
  await expectText(page.locator("#announce"), "轮到你了，请选择一张手牌");
  await waitFor(async () => /^你的回合还剩 \d+ 秒$/.test(await page.locator("#match-timer").textContent()), "no clock for this player's turn");
  await page.screenshot({ path: path.join(artifactDir, "play-match.png") });
  await audit(page, "match");
  const wrap = page.locator("#hand .card-wrap").first();
  const type = await wrap.locator("button.card").getAttribute("data-type");
  await wrap.locator("button.help").click();
  await page.locator("#rules").waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), "rule-" + type);
  await page.keyboard.press("Escape");
  await page.locator("#rules").waitFor({ state: "hidden" });
  stats.helped = true;
}

// Mid-match, a card selected: the page comes back by its saved token,
// rejoins its seat and goes on from the server's view, with the card it
// had selected shown again and the log as it was.
async function reloadWithACardSelected(page, stats, uid) {
  await page.locator("#actions button[data-action]").first().waitFor();
  const before = await page.locator("#game-log li:not(.system)").allTextContents();
  assert.ok(before.length >= 2, `${before.length} log lines before the reload`);
  stats.reloaded = true;
  await page.reload();
  await page.locator("#view-match").waitFor();
  await expectText(page.locator("#game-log li.system").first(), "已重新连接到对局");
  await expectCount(page.locator("#players .player"), 4);
  assert.equal(await page.locator("#players .player.me").count(), 1);
  await waitFor(async () => (await page.locator("#game-log li:not(.system)").count()) >= before.length, "the log was not restored");
  assert.deepEqual((await page.locator("#game-log li:not(.system)").allTextContents()).slice(0, before.length), before);
  await page.locator(`#hand button.card.selected[data-uid="${uid}"]`).waitFor({ timeout: 5000 });
  assert.match(await page.locator("#chosen-card").textContent(), /^已选：.+/);
}

async function waitFor(predicate, message, timeoutMs = 10000) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(message);
}

// The settlement as the server sent it, explained: this player's result
// first, the harmony total against the target, who was imprisoned, and each
// tier up to the deciding one with every role's condition held or not.
async function checkSettlement(page, result) {
  assert.ok(result, "no settlement_result reached the page");
  const myID = await page.locator("#players .player.me").getAttribute("data-player");
  const v = result.victory;
  const won = v.winners.some((w) => w.player_id === myID);
  await expectText(page.locator("#settlement-title"), won ? "你赢了" : "你输了");
  const verdict = await page.locator("#settlement .verdict").textContent();
  if (v.end_type === "all_dead") assert.equal(verdict, "全灭结局：没有任何人获胜");
  else assert.equal(verdict, `获胜者：${v.winners.map((w) => w.nickname).join("、")}（第 ${v.winning_priority} 层）`);
  const text = await page.locator("#settlement").textContent();
  const h = result.harmony;
  assert.ok(text.includes(`调和区共 ${h.total_mp} 分，目标 ${h.target} 分`), "the harmony total is not explained");
  assert.ok(text.includes(h.success ? "调和成功" : "调和失败"));
  for (const p of result.challenge.per_player) {
    if ((result.challenge.imprisoned || []).includes(p.player_id)) assert.ok(text.includes(`被收监：`) && text.includes(p.nickname));
  }
  const tiers = page.locator("#tiers > li.tier");
  assert.equal(await tiers.count(), rules.tiers.length);
  const deciding = await page.locator("#tiers > li.tier.deciding").getAttribute("data-tier").catch(() => null);
  assert.equal(deciding === null ? undefined : Number(deciding), v.winning_priority);
  for (const { tier } of rules.tiers) {
    const checks = (v.checks || []).filter((k) => k.priority === tier);
    const line = page.locator(`#tiers > li.tier[data-tier="${tier}"]`);
    const tested = v.winning_priority === undefined || tier <= v.winning_priority;
    assert.equal(await line.locator("li.met").count(), tested ? checks.filter((k) => k.met).length : 0, `tier ${tier}`);
    assert.equal(await line.locator("li.unmet").count(), tested ? checks.filter((k) => !k.met).length : 0, `tier ${tier}`);
    assert.equal(await line.locator("li.untested").count(), tested ? 0 : checks.length, `tier ${tier}`);
  }
  assert.equal(await page.locator("#roles tbody tr").count(), (v.checks || []).length);
  assert.ok(await page.locator("#play-again").isVisible());
  assert.ok(await page.locator("#back-to-room").isVisible());
}

async function clickable(locator) {
  return (await locator.count()) > 0;
}


// "怎么玩" from the lobby: every card of the server's rules with its
// picture, the tiers and the harmony target of each table size; Escape
// closes it back to where the player was.
async function readTheRules(page) {
  await page.click("#lobby-rules");
  await page.locator("#rules").waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), "rules-close");
  await expectCount(page.locator("#rules .rule-card"), rules.cards.length);
  const names = await page.locator("#rules .rule-card h4").allTextContents();
  rules.cards.forEach((c, i) => assert.ok(names[i].startsWith(c.name), `${names[i]} is not ${c.name}`));
  assert.equal(await page.locator("#rules .rule-card img.card-art").count(), rules.cards.length);
  assert.equal(await page.locator("#rules ol.tiers > li").count(), rules.tiers.length);
  const targets = await page.locator("#rules .rules-table tbody tr").allTextContents();
  assert.deepEqual(targets.map((t) => t.match(/(\d+) 人(\d+) 分/).slice(1).map(Number)),
    rules.player_counts.map((r) => [r.players, r.harmony_target]));
  await page.screenshot({ path: path.join(artifactDir, "play-rules.png") });
  await audit(page, "rules");
  await page.keyboard.press("Escape");
  await page.locator("#rules").waitFor({ state: "hidden" });
  assert.equal(await page.evaluate(() => document.activeElement.id), "lobby-rules");
}

// Another match: the player says something, plays a little, closes the
// page and comes back to the match with the log and the chat as they were;
// then leaves it, which asks first.
async function returnToAMatch(context, page) {
  await page.click("#start-button");
  await page.locator("#view-match").waitFor();
  await page.fill("#chat-text", "马上回来");
  await page.press("#chat-text", "Enter");
  await expectText(page.locator("#chat-lines li").last(), "<b>玩家</b>：马上回来");
  // A few lines of log, this player playing their part when asked.
  const deadline = Date.now() + MATCH_DEADLINE_MS;
  while ((await page.locator("#game-log li").count()) < 3) {
    assert.ok(Date.now() < deadline, "the second match wrote no log");
    const next = page.locator([
      "#prompt button.choice:not([disabled])", "#actions button[data-action=harmony]:not([disabled])",
      "#hand button.card:not([disabled])",
    ].join(", ")).first();
    if (await clickable(next)) await next.click().catch(() => {});
    else await page.waitForTimeout(100);
  }
  const before = await page.locator("#game-log li:not(.system)").allTextContents();
  await page.close();

  page = watch(await context.newPage(), "player");
  await page.goto(base + "/play");
  await page.locator("#view-match").waitFor();
  await expectText(page.locator("#game-log li.system").first(), "已重新连接到对局");
  await waitFor(async () => (await page.locator("#game-log li:not(.system)").count()) >= before.length, "the log was not restored");
  assert.deepEqual((await page.locator("#game-log li:not(.system)").allTextContents()).slice(0, before.length), before);
  await expectText(page.locator("#chat-lines li").last(), "<b>玩家</b>：马上回来");
  await page.screenshot({ path: path.join(artifactDir, "play-return.png") });

  await page.click("#leave-match");
  await page.locator("#confirm[open]").waitFor();
  await page.click("#confirm-no");
  await page.locator("#confirm[open]").waitFor({ state: "detached" });
  assert.ok(await page.locator("#view-match").isVisible(), "the match was left without a yes");
  await page.click("#leave-match");
  await page.click("#confirm-yes");
  await page.locator("#view-lobby").waitFor();
  return page;
}

// A guest on a phone plays against two bots: after every step the
// server's clock is on the screen, whatever the page scrolled to. At the
// settlement "再来一局" deals the next match at once.
async function playOnAPhone(browser) {
  const context = await browser.newContext({ viewport: PHONE, permissions: ["microphone"] });
  const phone = watch(await context.newPage(), "phone");
  await phone.goto(base + "/play");
  await phone.click("#view-account .tab[data-tab=guest]");
  await phone.fill("#guest-nickname", "手机");
  await phone.press("#guest-nickname", "Enter");
  await phone.locator("#view-lobby").waitFor();
  await phone.selectOption("#quick-count", "3");
  await phone.click("#quick-play");
  await phone.locator("#view-room").waitFor();
  await phone.click("#start-button");
  await phone.locator("#view-match").waitFor();
  const deadline = Date.now() + MATCH_DEADLINE_MS;
  let steps = 0;
  let counted = 0;
  while (!(await phone.locator("#settlement").isVisible())) {
    assert.ok(Date.now() < deadline, "the phone's match made no progress");
    const next = phone.locator([
      "#prompt button.choice:not([disabled])", "#actions button.target:not([disabled])",
      "#actions button[data-action=harmony]:not([disabled])", "#hand button.card:not([disabled])",
    ].join(", ")).first();
    if (!(await clickable(next))) {
      await phone.waitForTimeout(100);
      continue;
    }
    await next.click().catch(() => {});
    if (++steps > 12) continue;
    const box = await phone.locator("#match-timer").boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= PHONE.height && box.x >= 0 && box.x + box.width <= PHONE.width,
      `step ${steps}: the clock is off the screen (${JSON.stringify(box)})`);
    if (/还剩 \d+ 秒/.test(await phone.locator("#match-timer").textContent())) counted++;
    if (steps === 3) await phone.screenshot({ path: path.join(artifactDir, "play-phone.png") });
  }
  console.log(`phone: ${steps} steps, the clock on the screen after the first 12, counting down after ${counted}`);
  assert.ok(steps >= 4, `only ${steps} steps on the phone`);
  assert.equal(received.get("phone").starts, 1);
  // The settlement hands the keyboard to its next step; A takes it.
  assert.equal(await phone.evaluate(() => document.activeElement.id), "play-again");
  await phone.keyboard.press("a");
  await waitFor(async () => received.get("phone").starts === 2, "再来一局 started no match");
  await phone.locator("#view-match").waitFor();
  await phone.locator("#settlement").waitFor({ state: "hidden" });
  assert.ok(counted >= 1, "the phone never showed a countdown");
  assert.deepEqual(received.get("phone").errors, []);
  await context.close();
}
