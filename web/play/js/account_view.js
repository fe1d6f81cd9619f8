// Log in, register, or play as a guest.

import { $ } from "./dom.js";

export function renderAccount(state) {
  for (const b of document.querySelectorAll("#view-account button[type=submit]")) b.disabled = state.loggingIn;
}

function showTab(name) {
  for (const t of document.querySelectorAll("#view-account .tab")) {
    t.classList.toggle("active", t.dataset.tab === name);
    t.setAttribute("aria-selected", t.dataset.tab === name ? "true" : "false");
    t.tabIndex = t.dataset.tab === name ? 0 : -1;
  }
  for (const f of document.querySelectorAll("#view-account [role=tabpanel]")) f.classList.toggle("hidden", f.dataset.form !== name);
  $("account-message").textContent = "";
}

export function wireAccount(act) {
  const tabs = [...document.querySelectorAll("#view-account .tab")];
  for (const t of tabs) {
    t.addEventListener("click", () => showTab(t.dataset.tab));
    // Arrow keys move between the tabs, as in any tab list.
    t.addEventListener("keydown", (e) => {
      const step = { ArrowRight: 1, ArrowLeft: -1 }[e.key];
      if (!step) return;
      e.preventDefault();
      const next = tabs[(tabs.indexOf(t) + step + tabs.length) % tabs.length];
      showTab(next.dataset.tab);
      next.focus();
    });
  }
  $("form-login").addEventListener("submit", (e) => {
    e.preventDefault();
    act.login($("login-username").value, $("login-password").value);
  });
  $("form-register").addEventListener("submit", (e) => {
    e.preventDefault();
    act.register($("register-username").value, $("register-password").value, $("register-nickname").value);
  });
  $("form-guest").addEventListener("submit", (e) => {
    e.preventDefault();
    const nickname = $("guest-nickname").value.trim();
    if (nickname) act.playAsGuest(nickname);
  });
}
