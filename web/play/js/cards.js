// How a card is shown: its name, points, picture and what it does, all from
// the server (the card itself, and the rules made from its card table).

import { el } from "./dom.js";
import { cardRule } from "./rules.js";

export function cardName(typeID) {
  const r = cardRule(typeID);
  return r ? r.name : String(typeID ?? "");
}

export function cardText(typeID) {
  const r = cardRule(typeID);
  return r ? `特技：${r.skill} 身份：${r.wins_when}（第 ${r.priority} 层）。` : "";
}

export function isUnusable(typeID) {
  const r = cardRule(typeID);
  return r ? r.unusable : typeID === "culprit";
}

// The card's picture: decoration beside its name, so it has no text of its own.
export function cardPicture(typeID) {
  return el("img", { class: "card-art", src: `/play/img/${encodeURIComponent(String(typeID ?? ""))}.svg`, alt: "", width: 48, height: 48 });
}
