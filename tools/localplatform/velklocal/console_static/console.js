"use strict";
// The console page: polls the console's JSON API and builds the DOM from
// text nodes only (never markup from data), so that no name, description
// or log line can become part of the page.
//
// Every call carries the session's token (kept by the sign-in page in this
// origin's localStorage) besides the cookie: the cookie also reaches other
// ports of 127.0.0.1, the token does not, and the API wants both.

const POLL_MS = 1500;
const MAX_RUN_LINES = 5000; // kept on the page
const VERSION_CLASS = { "build success": "s-ok", "build failed": "s-bad", building: "s-busy" };
const INSTANCE_CLASS = { Running: "s-ok", Stopped: "s-off", Restarting: "s-bad", Starting: "s-busy", Stopping: "s-busy" };

const TOKEN_KEY = "velk_console_token";

const $ = (id) => document.getElementById(id);

const S = {
  app: null, // the chosen app's name
  version: null, // the version whose build log shows; null: the newest
  made: "", // when the app and that version were made: a name used again is another
  appMade: "",
  chosenVersion: false, // the user picked it
  build: { key: "", next: 0, done: false },
  run: { key: "", cursor: null },
  windowMinutes: 5,
  revealed: new Map(), // variable name -> value, of the chosen app
  timer: null,
  busy: false,
  again: false,
};

class ApiError extends Error {
  constructor(status, text) { super(text); this.status = status; }
}

// Read at every call: another tab of the console may have signed in anew.
function storedToken() {
  try { return localStorage.getItem(TOKEN_KEY); } catch (e) { return null; }
}

function forgetToken(token) {
  try {
    if (localStorage.getItem(TOKEN_KEY) === token) localStorage.removeItem(TOKEN_KEY);
  } catch (e) { /* no storage */ }
}

function toSignIn() {
  location.replace("/velk/signin" + location.hash);
}

async function call(method, path) {
  const token = storedToken();
  if (token === null) {
    toSignIn();
    throw new ApiError(401, "not signed in");
  }
  const r = await fetch(path, {
    method, credentials: "same-origin", cache: "no-store", headers: { "X-Console-Token": token },
  });
  if (r.status === 401) {
    forgetToken(token);
    toSignIn();
    throw new ApiError(401, "not signed in");
  }
  return r;
}

async function api(path) {
  const r = await call("GET", "/velk/api" + path);
  if (!r.ok) {
    let text = r.statusText;
    try { text = (await r.json()).error || text; } catch (e) { /* not JSON */ }
    throw new ApiError(r.status, text);
  }
  return r.json();
}

function el(tag, props, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (k === "class") e.className = v;
    else if (k === "href") e.setAttribute("href", v);
    else if (k.startsWith("data-")) e.setAttribute(k, v);
    else e[k] = v;
  }
  for (const c of children) {
    if (c !== null && c !== undefined) e.append(c); // strings become text nodes
  }
  return e;
}

const enc = encodeURIComponent;

function clock(t) {
  return new Date(t * 1000).toLocaleTimeString([], { hour12: false });
}

function when(t) {
  const d = new Date(t * 1000);
  return d.toLocaleDateString() + " " + d.toLocaleTimeString([], { hour12: false });
}

function uptime(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const two = (n) => String(n).padStart(2, "0");
  return two(Math.floor(s / 3600)) + ":" + two(Math.floor(s / 60) % 60) + ":" + two(s % 60);
}

function badge(text, cls) {
  return el("span", { class: "badge " + (cls || "") }, text);
}

function setStatus(text, down) {
  const s = $("status");
  s.textContent = text;
  s.classList.toggle("down", !!down);
}

// Where the page is: #app=<name>&v=<version>
function readHash() {
  const p = new URLSearchParams(location.hash.slice(1));
  const app = p.get("app");
  if (app !== S.app) {
    S.app = app;
    S.revealed.clear();
    S.version = null;
    S.chosenVersion = false;
  }
  const v = parseInt(p.get("v") || "", 10);
  if (Number.isInteger(v) && v > 0) {
    S.version = v;
    S.chosenVersion = true;
  }
}

function chooseVersion(v) {
  location.hash = "app=" + enc(S.app) + "&v=" + v;
}

// Apps ---------------------------------------------------------------------

function renderApps(list) {
  const ul = $("apps");
  const items = list.apps.map((a) => {
    const li = el("li", { "data-app": a.name },
      el("a", { href: "#app=" + enc(a.name) },
        el("span", { class: "name" }, a.name),
        el("span", { class: "meta" },
          (a.production ? "v" + a.production : "no production version") + " · " +
          a.instances + (a.instances === 1 ? " instance" : " instances") + " · " + a.mode + " · " + a.flavor),
        a.desc ? el("span", { class: "desc" }, a.desc) : null));
    if (a.name === S.app) li.classList.add("chosen");
    return li;
  });
  ul.replaceChildren(...items);
  $("app-count").textContent = "(" + list.apps.length + ")";
  $("no-apps").hidden = list.apps.length > 0;
}

function fillCommands(name) {
  for (const c of document.querySelectorAll("code[data-cmd]")) {
    c.textContent = "zvelkctl " + c.dataset.cmd.replace("<app>", () => name);
  }
}

function renderApp(d) {
  const a = d.app;
  S.appMade = String(a.created);
  $("welcome").hidden = true;
  $("app-view").hidden = false;
  $("app-name").textContent = a.name;
  $("app-desc").textContent = a.desc || "(no description)";
  $("app-mode").textContent = a.mode;
  $("app-flavor").textContent = a.flavor;
  $("app-production").textContent = a.production ? "version " + a.production : "none yet";
  $("app-instances").textContent = String(a.instances);
  const url = $("app-url");
  if (/^https?:\/\//.test(a.url)) {
    url.replaceChildren(el("a", { href: a.url, rel: "noopener noreferrer", target: "_blank" }, a.url));
  } else {
    url.textContent = a.url || "none";
  }
  fillCommands(a.name);
  renderVersions(d.versions);
  renderInstances(d.instances, d.now);
  renderEnv(d.env);
}

function renderVersions(versions) {
  if (!S.chosenVersion) {
    S.version = versions.length ? versions[versions.length - 1].number : null;
  }
  const shown = versions.find((v) => v.number === S.version);
  S.made = S.appMade + "/" + (shown ? shown.created : "");
  const rows = versions.slice().reverse().map((v) => {
    const tr = el("tr", { "data-version": String(v.number) },
      el("td", {}, String(v.number), v.production ? el("span", { class: "prod", title: "production version" }, "production") : null),
      el("td", { class: "state" }, badge(v.state, VERSION_CLASS[v.state])),
      el("td", { class: "text" }, v.desc),
      el("td", {}, when(v.created)),
      el("td", {}, el("button", { type: "button", class: "quiet", textContent: "build log" })));
    tr.addEventListener("click", () => chooseVersion(v.number));
    if (v.number === S.version) tr.classList.add("chosen");
    return tr;
  });
  $("versions").replaceChildren(...rows);
  $("no-versions").hidden = versions.length > 0;
  $("buildlog-box").hidden = S.version === null;
}

function renderInstances(instances, now) {
  const rows = instances.map((i) => el("tr", { "data-instance": String(i.index) },
    el("td", {}, String(i.index)),
    el("td", {}, "v" + i.version),
    el("td", {}, i.flavor),
    el("td", { class: "state" }, badge(i.state, INSTANCE_CLASS[i.state])),
    el("td", { class: "uptime" }, i.state === "Running" && i.started ? uptime(now - i.started) : "–"),
    el("td", { class: "error-text" }, i.error)));
  $("instances").replaceChildren(...rows);
  $("no-instances").hidden = instances.length > 0;
}

function renderEnv(names) {
  for (const k of [...S.revealed.keys()]) {
    if (!names.includes(k)) S.revealed.delete(k);
  }
  const rows = names.map((name) => {
    const cell = el("td", { class: "value" });
    const shown = S.revealed.has(name);
    const button = el("button", { type: "button", class: "reveal", textContent: shown ? "Hide" : "Show" });
    if (shown) cell.append(el("span", {}, S.revealed.get(name)));
    else cell.append(el("span", { class: "secret", title: "hidden" }, "••••••••"));
    cell.append(button);
    button.addEventListener("click", async () => {
      if (S.revealed.has(name)) {
        S.revealed.delete(name);
      } else {
        try {
          const r = await api("/apps/" + enc(S.app) + "/env?name=" + enc(name));
          S.revealed.set(name, r.value);
        } catch (e) {
          return;
        }
      }
      renderEnv(names);
    });
    return el("tr", { "data-env": name }, el("td", { class: "text" }, name), cell);
  });
  $("env").replaceChildren(...rows);
  $("no-env").hidden = names.length > 0;
}

// Logs ---------------------------------------------------------------------

function atBottom(box) {
  return box.scrollHeight - box.scrollTop - box.clientHeight < 24;
}

async function pollBuildLog() {
  if (S.version === null) return;
  const key = S.app + "/" + S.version + "/" + S.made;
  const box = $("buildlog");
  if (S.build.key !== key) {
    S.build = { key, next: 0, done: false };
    box.replaceChildren();
    $("buildlog-version").textContent = String(S.version);
    $("buildlog-cmd").textContent = "zvelkctl log " + S.app + " -b -v " + S.version;
  }
  if (S.build.done) return;
  const r = await api("/apps/" + enc(S.app) + "/versions/" + S.version + "/buildlog?from=" + S.build.next);
  if (S.build.key !== key) return;
  const follow = atBottom(box);
  if (r.lines.length) box.append(r.lines.join("\n") + "\n");
  S.build.next = r.next;
  S.build.done = r.done;
  $("buildlog-state").replaceChildren(badge(r.state, VERSION_CLASS[r.state]));
  box.classList.toggle("growing", !r.done);
  if (follow) box.scrollTop = box.scrollHeight;
}

async function pollRunLog() {
  const key = S.app + "/" + S.appMade + "/" + S.windowMinutes;
  const box = $("runlog");
  if (S.run.key !== key) {
    S.run = { key, cursor: null };
    box.replaceChildren();
    $("runlog-cmd").textContent = "zvelkctl log " + S.app + " -d " + S.windowMinutes;
  }
  let path = "/apps/" + enc(S.app) + "/log?minutes=" + S.windowMinutes;
  if (S.run.cursor) path += "&after=" + enc(S.run.cursor);
  const r = await api(path);
  if (S.run.key !== key) return;
  const follow = atBottom(box);
  if (S.run.cursor === null) $("runlog-cut").hidden = !r.cut;
  S.run.cursor = r.cursor;
  const lines = r.lines.map(([t, text]) => {
    const own = text.startsWith("platform: ");
    return el("div", { class: own ? "line platform" : "line", "data-t": String(t) },
      el("span", { class: "time" }, clock(t)), el("span", { class: "text" }, text));
  });
  box.append(...lines);
  // Lines that left the window, and the oldest beyond what the page keeps.
  while (box.firstChild && (parseFloat(box.firstChild.dataset.t) < r.from || box.childElementCount > MAX_RUN_LINES)) {
    box.firstChild.remove();
  }
  if (!box.firstChild) {
    box.append(el("div", { class: "empty" }, "No lines in the last " + S.windowMinutes + " minutes."));
    box.firstChild.dataset.t = String(Infinity);
  } else if (lines.length && box.firstChild.classList.contains("empty")) {
    box.firstChild.remove();
  }
  if (follow) box.scrollTop = box.scrollHeight;
}

// The loop -----------------------------------------------------------------

async function tick() {
  S.busy = true;
  try {
    renderApps(await api("/apps"));
    if (S.app) {
      let d = null;
      try {
        d = await api("/apps/" + enc(S.app));
      } catch (e) {
        if (e.status !== 404) throw e;
      }
      if (d) {
        renderApp(d);
        await pollBuildLog();
        await pollRunLog();
      } else {
        $("app-view").hidden = true;
        $("welcome").hidden = false;
        $("welcome").querySelector("h2").textContent = "No app " + S.app + " (any more)";
      }
    }
    setStatus("updated " + clock(Date.now() / 1000));
  } catch (e) {
    setStatus("cannot reach the platform: " + e.message, true);
  } finally {
    S.busy = false;
  }
  if (S.again) {
    S.again = false;
    wake();
  } else {
    S.timer = setTimeout(wake, POLL_MS);
  }
}

// Runs the loop now (or right after the current round).
function wake() {
  clearTimeout(S.timer);
  if (S.busy) {
    S.again = true;
    return;
  }
  tick();
}

async function signOut() {
  const token = storedToken();
  try {
    await call("POST", "/velk/signout");
  } catch (e) {
    /* the page forgets the session all the same */
  }
  forgetToken(token);
  location.replace("/velk/signin");
}

document.addEventListener("DOMContentLoaded", async () => {
  if (storedToken() === null) {
    toSignIn();
    return;
  }
  $("signout").addEventListener("click", signOut);
  const win = $("window");
  win.addEventListener("change", () => {
    S.windowMinutes = parseInt(win.value, 10);
    wake();
  });
  window.addEventListener("hashchange", () => {
    readHash();
    wake();
  });
  readHash();
  try {
    const s = await api("/session");
    $("email").textContent = s.email;
  } catch (e) {
    setStatus("cannot reach the platform", true);
  }
  wake();
});
