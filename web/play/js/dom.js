// DOM helpers. Every string passed as a child becomes a text node, so
// nothing the server sends is ever read as markup.

export const $ = (id) => document.getElementById(id);

// el("button", {class: "x", onclick: f, dataset: {uid: "c_001"}}, "text", child)
export function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === "onclick") node.addEventListener("click", v);
    else if (k === "dataset") Object.assign(node.dataset, v);
    else if (k === "disabled") node.disabled = true;
    else node.setAttribute(k, v === true ? "" : String(v));
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const c of children) {
    if (c === undefined || c === null || c === false) continue;
    if (Array.isArray(c)) append(node, c);
    else node.append(c instanceof Node ? c : String(c));
  }
}

// Replaces the children of the element with id `id`.
export function fill(id, ...children) {
  const node = typeof id === "string" ? $(id) : id;
  node.replaceChildren();
  append(node, children);
  return node;
}

export function show(id, visible) {
  $(id).classList.toggle("hidden", !visible);
}
