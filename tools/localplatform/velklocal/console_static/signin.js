"use strict";
// Signs in with a fetch whose reply carries the session's token, kept in
// this origin's localStorage: browsers send the console's cookie to every
// port of 127.0.0.1, but each port has its own storage, so the token stays
// with this page. The console sends it with every call.

const TOKEN_KEY = "velk_console_token";

function showError(text) {
  const p = document.getElementById("failed");
  p.textContent = text;
  p.hidden = false;
}

function forget() {
  try { localStorage.removeItem(TOKEN_KEY); } catch (e) { /* no storage */ }
}

function stored() {
  try { return localStorage.getItem(TOKEN_KEY); } catch (e) { return null; }
}

// Back to where the console was asked for (#app=...), once signed in.
function enter() {
  location.replace("/velk" + location.hash);
}

async function signIn(form) {
  const button = document.getElementById("signin");
  button.disabled = true;
  try {
    const r = await fetch("/velk/signin", {
      method: "POST", credentials: "same-origin", cache: "no-store",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ user: form.elements.user.value, secret: form.elements.secret.value }),
    });
    if (r.status === 401) {
      showError("That e-mail and password (or key pair) are not the demo account's.");
      return;
    }
    if (!r.ok) {
      showError("The platform refused the sign-in (" + r.status + ").");
      return;
    }
    const token = (await r.json()).token;
    try {
      localStorage.setItem(TOKEN_KEY, token);
    } catch (e) {
      showError("This browser keeps no local storage for the page, and the console needs it.");
      return;
    }
    enter();
  } catch (e) {
    showError("Cannot reach the platform.");
  } finally {
    button.disabled = false;
  }
}

document.addEventListener("DOMContentLoaded", async () => {
  const form = document.querySelector("form");
  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    signIn(form);
  });
  // A session this page still holds goes on to the console; one that
  // ended is forgotten.
  const token = stored();
  if (token === null) return;
  try {
    const r = await fetch("/velk/api/session", {
      credentials: "same-origin", cache: "no-store", headers: { "X-Console-Token": token },
    });
    if (r.ok) {
      enter();
      return;
    }
    if (r.status === 401 && stored() === token) forget();
  } catch (e) { /* the form stays */ }
});
