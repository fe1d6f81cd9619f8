// One's own profile, and anybody's by username.

import { $, el, fill } from "./dom.js";

let editing = false;

export function renderProfile(state) {
  if (state.user) {
    $("profile-username").textContent = "用户名：" + state.user.username;
    // The form follows the server until the player starts typing.
    if (!editing) {
      $("profile-nickname").value = state.user.nickname || "";
      $("profile-avatar").value = state.user.avatar || "";
      $("profile-bio").value = state.user.bio || "";
    }
  }
  const p = state.lookup;
  if (!p) {
    fill("lookup-result");
  } else if (!p.success) {
    fill("lookup-result", el("dd", { class: "muted" }, "没有这个玩家"));
  } else {
    fill("lookup-result",
      el("dt", {}, "用户名"), el("dd", {}, String(p.username ?? "")),
      el("dt", {}, "昵称"), el("dd", {}, String(p.nickname ?? "")),
      el("dt", {}, "头像"), el("dd", {}, String(p.avatar || "-")),
      el("dt", {}, "简介"), el("dd", { class: "pre" }, String(p.bio || "-")));
  }
}

// The answer to a password change: the fields are emptied once it is done.
export function passwordChanged(p) {
  $("password-message").textContent = String(p.message ?? (p.success ? "密码已修改" : "修改失败"));
  if (p.success) {
    $("password-old").value = "";
    $("password-new").value = "";
  }
}

export function wireProfile(state, act) {
  for (const id of ["profile-nickname", "profile-avatar", "profile-bio"]) {
    $(id).addEventListener("input", () => { editing = true; });
  }
  $("form-profile").addEventListener("submit", (e) => {
    e.preventDefault();
    editing = false;
    act.send("update_profile", {
      nickname: $("profile-nickname").value,
      bio: $("profile-bio").value,
      avatar: $("profile-avatar").value,
    });
  });
  $("form-password").addEventListener("submit", (e) => {
    e.preventDefault();
    $("password-message").textContent = "";
    act.send("change_password", { old_password: $("password-old").value, new_password: $("password-new").value });
  });
  $("form-lookup").addEventListener("submit", (e) => {
    e.preventDefault();
    act.send("get_profile", { username: $("lookup-username").value.trim() });
  });
  $("profile-back").addEventListener("click", () => {
    editing = false;
    act.setView(state.returnView && state.returnView !== "profile" ? state.returnView : "lobby");
  });
}
