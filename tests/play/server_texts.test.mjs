// Every text the server can send a player that is not in Chinese has its
// Chinese in the browser client's table (web/play/js/texts.js), and the
// table holds nothing else. The texts are read from the server's sources,
// where they are written, and from the protocol's list of errors, so a new
// refusal without its translation fails here.
//
//   node tests/play/server_texts.test.mjs <source dir>

import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";

const root = process.argv[2] || path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const CJK = /[\u3000-\u9fff\uff00-\uffef]/;
const LITERAL = String.raw`"((?:[^"\\]|\\.)*)"`;

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((d) => {
    const p = path.join(dir, d.name);
    return d.isDirectory() ? sources(p) : p.endsWith(".cpp") ? [p] : [];
  });
}

// Where a text reaches a player: an "error" (or result) payload's
// "message", the match's refusals (sendError), and the texts of the
// engine's refusal codes.
function sentTexts() {
  const found = new Map();
  const patterns = [
    new RegExp(String.raw`\{\s*"message"\s*,\s*` + LITERAL + String.raw`\s*\}`, "g"),
    new RegExp(String.raw`sendError\([^;]*?` + LITERAL + String.raw`\s*\)`, "g"),
  ];
  for (const file of sources(path.join(root, "src"))) {
    const text = readFileSync(file, "utf8");
    const all = file.endsWith("refusal_text.cpp") ? [...patterns, new RegExp(String.raw`return\s+` + LITERAL + ";", "g")] : patterns;
    for (const re of all) for (const m of text.matchAll(re)) found.set(JSON.parse(`"${m[1]}"`), path.relative(root, file));
  }
  return found;
}

// The first column of the protocol's table of errors.
function documentedTexts() {
  const doc = readFileSync(path.join(root, "docs/protocol.md"), "utf8");
  const section = doc.slice(doc.indexOf("\n## Errors"), doc.indexOf("\n## Order of messages"));
  return section.split("\n").filter((l) => /^\| [^|]/.test(l) && !/^\| (text|---)/.test(l))
    .map((l) => l.split("|")[1].trim());
}

function clientTable() {
  const text = readFileSync(path.join(root, "web/play/js/texts.js"), "utf8");
  const body = text.slice(text.indexOf("SERVER_TEXTS = {"), text.indexOf("};"));
  return new Map([...body.matchAll(new RegExp(String.raw`^\s*` + LITERAL + String.raw`:\s*` + LITERAL, "gm"))]
    .map((m) => [JSON.parse(`"${m[1]}"`), JSON.parse(`"${m[2]}"`)]));
}

let passed = 0;
let failed = 0;
function check(name, f) {
  try {
    f();
    passed++;
  } catch (e) {
    failed++;
    console.error(`${name}: ${e.message}`);
  }
}

const sent = sentTexts();
const documented = documentedTexts();
const table = clientTable();
const foreign = new Set([...sent.keys(), ...documented].filter((t) => t && !CJK.test(t)));

check("the sources are read", () => {
  // Known texts of each kind of place, so that a pattern that stopped
  // matching cannot pass by finding nothing.
  for (const t of ["Cannot join room", "Need 3+ players", "not your turn", "账号已在别处登录"]) assert.ok(sent.has(t), t);
  assert.ok(documented.includes("card not found"));
});
check("every text has its Chinese", () => {
  const missing = [...foreign].filter((t) => !table.has(t));
  assert.deepEqual(missing, [], "no entry in web/play/js/texts.js");
});
check("the table holds only texts the server sends", () => {
  assert.deepEqual([...table.keys()].filter((t) => !foreign.has(t)), []);
});
check("each entry is Chinese", () => {
  assert.deepEqual([...table].filter(([, zh]) => !CJK.test(zh)).map(([k]) => k), []);
});
console.log(`${foreign.size} texts not in Chinese, ${table.size} entries`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
