// The game's WebSocket endpoint from a browser: headless Chromium, driven
// through playwright-core, opens connections from a page on the server's own
// origin and checks what a browser client sees of the protocol and of the
// server's limits: a heartbeat answered, an oversized message closed with
// 1009, a close from the browser completed cleanly, and a large message
// carried both ways.
//
// Environment: QUORLANE_SERVER_BIN (the server executable), CHROMIUM
// (default /usr/bin/chromium). Exit status 77 means skipped: the reason is
// printed.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import assert from "node:assert/strict";

import { browserTestPrerequisites, freePort, waitForServer } from "./server_process.mjs";

const ACK = '{"type":"heartbeat_ack"}';

const { chromium, chromiumPath, serverBin } = await browserTestPrerequisites();

// Runs in the page: `connect()` opens a connection to the server's /ws and
// records its messages and its close event as they come, so that a message
// that arrives before the close (or none at all) shows in the result.
function installHelper() {
  window.connect = async () => {
    const ws = new WebSocket(`ws://${location.host}/ws`);
    const conn = { ws, messages: [], wake: [] };
    conn.closed = new Promise((resolve) => {
      ws.onclose = (e) => resolve({ code: e.code, wasClean: e.wasClean, messages: conn.messages.length });
    });
    ws.onmessage = (m) => {
      conn.messages.push(m.data);
      for (const w of conn.wake.splice(0)) w();
    };
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error("the connection did not open"));
    });
    // The next message of the given type, as received; earlier messages of
    // other types are passed by.
    conn.next = async (type) => {
      const deadline = Date.now() + 10000;
      for (;;) {
        while (conn.messages.length > 0) {
          const raw = conn.messages.shift();
          if (JSON.parse(raw).type === type) return raw;
        }
        if (Date.now() > deadline) throw new Error(`no "${type}" message`);
        await new Promise((r) => { conn.wake.push(r); setTimeout(r, 200); });
      }
    };
    return conn;
  };
}

const checks = [
  ["a heartbeat is answered with exactly the acknowledgement", async (page) => {
    assert.equal(await page.evaluate(async () => {
      const conn = await connect();
      conn.ws.send(JSON.stringify({ type: "heartbeat" }));
      const ack = await conn.next("heartbeat_ack");
      conn.ws.close();
      return ack;
    }), ACK);
  }],

  // A heartbeat padded to 70,000 characters is over the bound on a
  // message: no acknowledgement, and the browser is told why the
  // connection closed. The browser may still be sending the message when
  // the close frame arrives; a connection reset under it then leaves only
  // 1006. Another connection opened before it keeps working.
  ["a 70,000-character message closes that connection with 1009", async (page) => {
    const got = await page.evaluate(async () => {
      const bystander = await connect();
      const conn = await connect();
      const head = JSON.stringify({ type: "heartbeat", payload: { pad: "" } });
      const message = head.replace('""', `"${"x".repeat(70000 - head.length)}"`);
      conn.ws.send(message);
      const closed = await conn.closed;
      bystander.ws.send(JSON.stringify({ type: "heartbeat" }));
      const ack = await bystander.next("heartbeat_ack");
      bystander.ws.close();
      return { length: message.length, closed, bystander: ack };
    });
    assert.equal(got.length, 70000);
    assert.equal(got.bystander, ACK);
    assert.equal(got.closed.messages, 0, "answered before the close");
    assert.equal(got.closed.code, 1009, `close event ${JSON.stringify(got.closed)}`);
  }],

  // The server answers the browser's close frame with the same code and
  // then ends the connection: the browser calls that a clean close.
  ["a close from the browser with code 4000 ends cleanly", async (page) => {
    assert.deepEqual(await page.evaluate(async () => {
      const conn = await connect();
      conn.ws.close(4000, "bye");
      return conn.closed;
    }), { code: 4000, wasClean: true, messages: 0 });
  }],

  // About 60 KB each way, within the bound: a chat line in a test room comes
  // back to its sender as it was sent, non-ASCII text included.
  ["a 60 KB chat line comes back whole", async (page) => {
    const got = await page.evaluate(async () => {
      const conn = await connect();
      conn.ws.send(JSON.stringify({ type: "join_room", payload: { room_id: "TEST3", nickname: "浏览器" } }));
      await conn.next("room_joined");
      const me = JSON.parse(await conn.next("room_state")).payload.your_player_id;
      // ASCII, CJK, a symbol, a character outside the BMP, and the three
      // characters the server writes escaped.
      const unit = "quorlane 中文 ♠ 🂡 <&> ";
      const text = unit.repeat(Math.floor(60000 / new TextEncoder().encode(unit).length));
      const message = JSON.stringify({ type: "send_chat", payload: { text } });
      conn.ws.send(message);
      const reply = JSON.parse(await conn.next("chat"));
      conn.ws.close();
      return { sentBytes: new TextEncoder().encode(message).length, me, text, reply };
    });
    assert.ok(got.sentBytes > 58000 && got.sentBytes < 64 * 1024, `message of ${got.sentBytes} bytes`);
    assert.deepEqual(got.reply, { type: "chat", payload: { sender_id: got.me, nickname: "浏览器", text: got.text } });
  }],
];

const dataDir = mkdtempSync(path.join(os.tmpdir(), "quorlane-ws-browser-"));
const userDataDir = mkdtempSync(path.join(os.tmpdir(), "quorlane-chromium-"));
const port = await freePort();
const base = `http://127.0.0.1:${port}`;
const serverLog = [];
const server = spawn(serverBin, [], {
  env: {
    ...process.env, QUORLANE_LISTEN: `127.0.0.1:${port}`, QUORLANE_DATA_DIR: dataDir,
    // The large message is a chat line, far over the usual limit on chat
    // text; the bound on a whole message stays as shipped.
    QUORLANE_MAX_CHAT_CHARS: "65536",
  },
  stdio: ["ignore", "pipe", "pipe"],
});
server.stdout.on("data", (d) => serverLog.push(d.toString()));
server.stderr.on("data", (d) => serverLog.push(d.toString()));

let context;
let failures = 0;
try {
  await waitForServer(base, server);
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  const page = await context.newPage();
  await page.goto(base + "/");
  await page.evaluate(installHelper);
  // Every check runs whatever became of the one before, so that one run
  // shows each expectation the server misses.
  for (const [name, check] of checks) {
    try {
      await check(page);
      console.log(`ok - ${name}`);
    } catch (e) {
      failures++;
      console.log(`not ok - ${name}`);
      console.error(e);
    }
  }
  // A sanitizer fault or a crash on any of the paths above ends the server.
  if (server.exitCode !== null) {
    failures++;
    console.log(`not ok - the server exited with ${server.exitCode} during the test`);
  }
} catch (e) {
  failures++;
  console.error(e);
} finally {
  if (failures > 0) console.error("--- server log ---\n" + serverLog.join(""));
  if (context) await context.close().catch(() => {});
  server.kill("SIGTERM");
  rmSync(dataDir, { recursive: true, force: true });
  rmSync(userDataDir, { recursive: true, force: true });
}
console.log(`${checks.length - Math.min(failures, checks.length)} passed, ${failures} failed`);
process.exit(failures > 0 ? 1 : 0);
