"use strict";
// Shows why the last sign-in was refused.
document.addEventListener("DOMContentLoaded", () => {
  if (new URLSearchParams(location.search).has("failed")) {
    document.getElementById("failed").hidden = false;
  }
});
