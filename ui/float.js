"use strict";
const { invoke, listen } = window.__VELMORA__;
function render(state) {
  document.getElementById("float").textContent = state ? "Velmora" : "";
}
listen("state", (event) => render(event.payload));
invoke("get_state").then(render);
