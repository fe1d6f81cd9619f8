// A question before a step that cannot be taken back (leaving a running
// match): the page's own dialog, answered by button or Escape.

import { $ } from "./dom.js";

let pending = null;

export function askFirst(question, yesLabel, onYes) {
  const dialog = $("confirm");
  $("confirm-text").textContent = question;
  $("confirm-yes").textContent = yesLabel;
  pending = onYes;
  dialog.showModal();
  $("confirm-no").focus();
}

export function wireConfirm() {
  const dialog = $("confirm");
  $("confirm-yes").addEventListener("click", () => {
    const f = pending;
    pending = null;
    dialog.close();
    if (f) f();
  });
  $("confirm-no").addEventListener("click", () => {
    pending = null;
    dialog.close();
  });
  dialog.addEventListener("close", () => {
    pending = null;
  });
}
