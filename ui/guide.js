'use strict';
// Guide page: links marked data-ext open in the user's browser, never in the guide window.

const {invoke} = window.__VELMORA__;

document.querySelectorAll('a[data-ext]').forEach((link) => {
  link.addEventListener('click', (e) => {
    e.preventDefault();
    invoke('open_external', {url: link.href}).catch(() => {});
  });
});
