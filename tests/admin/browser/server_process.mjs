// What the browser tests share: what they need before they can run, a free
// loopback port for the server they start, the wait until that server
// answers, and waits on what a page shows.

import { existsSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import assert from "node:assert/strict";

// The exit status CTest reads as "skipped".
const SKIP = 77;

function skip(reason) {
  console.log(`SKIPPED: ${reason}`);
  process.exit(SKIP);
}

// The server executable (QUORLANE_SERVER_BIN), Chromium (CHROMIUM, else
// Debian's) and playwright-core's chromium driver; without any of them the
// test reports itself skipped with the reason and exits.
export async function browserTestPrerequisites() {
  const serverBin = process.env.QUORLANE_SERVER_BIN;
  const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";
  if (!serverBin || !existsSync(serverBin)) skip(`no server executable at "${serverBin}"`);
  if (!existsSync(chromiumPath)) skip(`no Chromium at ${chromiumPath} (Debian package "chromium")`);
  try {
    const { chromium } = await import("playwright-core");
    return { chromium, chromiumPath, serverBin };
  } catch (e) {
    skip(`playwright-core is not installed (npm ci in ${path.dirname(new URL(import.meta.url).pathname)}): ${e.message}`);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export async function waitForServer(base, server) {
  for (let i = 0; i < 200; i++) {
    if (server.exitCode !== null) throw new Error(`server exited with ${server.exitCode}`);
    try {
      const res = await fetch(base + "/");
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("server did not start");
}

// Waits (up to 5 s) until the first element of `locator` reads `text`.
export async function expectText(locator, text) {
  for (let i = 0; i < 100; i++) {
    if ((await locator.count()) > 0 && (await locator.first().textContent()) === text) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(await locator.first().textContent(), text);
}

// Waits (up to 5 s) until `locator` finds `n` elements.
export async function expectCount(locator, n) {
  for (let i = 0; i < 100; i++) {
    if ((await locator.count()) === n) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(await locator.count(), n);
}
