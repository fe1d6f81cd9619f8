// The rules as the server plays them (/play/rules.json, made from its card
// table): every card's name, points, skill and victory condition, the
// tiers, and what each table size deals. Loaded once; until it arrives the
// page names cards by what the server sends with them.

let rules = null;
const listeners = [];

// Not one of the client's files: the server writes it from its card table.
const RULES_URL = new URL("../rules.json", import.meta.url);

export function loadRules() {
  fetch(RULES_URL)
    .then((r) => (r.ok ? r.json() : Promise.reject(new Error(String(r.status)))))
    .then((data) => {
      rules = data;
      for (const f of listeners) f();
    })
    .catch(() => setTimeout(loadRules, 5000));
}

export function onRules(f) {
  listeners.push(f);
}

export function rulesLoaded() {
  return rules;
}

export function cardRule(typeID) {
  return (rules && rules.cards.find((c) => c.type_id === typeID)) || null;
}

export function targetFor(players) {
  const row = rules && rules.player_counts.find((r) => r.players === players);
  return row ? row.harmony_target : null;
}
