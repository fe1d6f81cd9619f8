// What this device remembers of the match in a room, so that a reload or a
// later return shows it again: the card selected this turn (the server's
// view does not say which) and everything the player was shown by a card.
// Kept per room in localStorage; a new match in the room starts afresh.

const PREFIX = "quorlane.match.";

function key(roomID) {
  return PREFIX + roomID;
}

export function loadMemory(roomID) {
  try {
    const m = JSON.parse(localStorage.getItem(key(roomID)) || "null");
    if (m && Array.isArray(m.seen)) return m;
  } catch {
    // An unreadable record is a blank one.
  }
  return { turnID: 0, selected: "", seen: [] };
}

export function saveMemory(roomID, memory) {
  if (!roomID) return;
  localStorage.setItem(key(roomID), JSON.stringify(memory));
}

export function forgetMemory(roomID) {
  localStorage.removeItem(key(roomID));
}
