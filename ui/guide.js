"use strict";
const { invoke } = window.__VELMORA__;
document.addEventListener("click", (event) => {
  const link = event.target.closest("a[href^='https://']");
  if (link) {
    event.preventDefault();
    invoke("open_external", { url: link.href });
  }
});
