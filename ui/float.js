'use strict';
// Floating widget: one ring per account that has usage, redrawn from each snapshot as it comes
// and laid over the nodes already shown, so that only what changed is touched. Its numbers are
// always the used percentages.

const {invoke, listen} = window.__VELMORA__;

const GRAD = {
  claude: ['var(--c1)', 'var(--c2)'],
  codex: ['var(--x1)', 'var(--x2)'],
  warn: ['var(--w1)', 'var(--w2)'],
  danger: ['var(--d1)', 'var(--d2)'],
};
const GLOW = {
  claude: 'rgba(201,90,55,.55)',
  codex: 'rgba(31,180,150,.5)',
  warn: 'rgba(199,133,26,.5)',
  danger: 'rgba(210,59,44,.55)',
};
const DOT = {
  claude: '#d2694a',
  codex: '#1fb496'
};

let gradSeq = 0;
let countUpFrame = 0;  // the running count-up's frame request, or 0

function esc(value) {
  if (value === null || value === undefined)
    return '';
  return String(value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
}

function wholePercent(value) {
  return typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : 0;
}

// The part of the e-mail before its first at sign, cut to 10 characters (not UTF-16 units).
function shortName(email) {
  if (email === null || email === undefined)
    return '';
  const text = String(email);
  const at = text.indexOf('@');
  return Array.from(at < 0 ? text : text.slice(0, at)).slice(0, 10).join('');
}

// A whole number written out in digits, as the tray writes it: String() would give "1e+21"
// from 10^21 on.
function intText(n) {
  return Number.isSafeInteger(n) ? String(n) : BigInt(n).toString();
}

function weeklyPercent(rows) {
  const row = rows.find((r) => r && r.title === 'Tuần');
  return row ? wholePercent(row.percent) : null;
}

function cell(account, i) {
  const usage = account.usage;
  const p = wholePercent(usage.session_percent);
  const w = Math.min(p, 100);
  const provider = account.provider === 'codex' ? 'codex' : 'claude';
  const level = p >= 90 ? 'danger' : p >= 70 ? 'warn' : provider;
  const weekly = weeklyPercent(Array.isArray(usage.rows) ? usage.rows : []);
  const id = 'fg' + gradSeq++;
  const [from, to] = GRAD[level];
  // The whole ring is turned -90°, so the gradient runs top right to bottom left in its own
  // space to show top left to bottom right on screen.
  return (
      `<div class="cell" style="--i:${i}">` +
      `<div class="ringwrap"><svg class="ring" width="60" height="60" viewBox="0 0 44 44" aria-hidden="true">` +
      `<defs><linearGradient id="${id}" x1="1" y1="0" x2="0" y2="1">` +
      `<stop offset="0" style="stop-color:${from}"/><stop offset="1" style="stop-color:${to}"/>` +
      `</linearGradient></defs>` +
      `<circle class="track" cx="22" cy="22" r="20" pathLength="100"/>` +
      `<circle class="arc" cx="22" cy="22" r="20" pathLength="100" stroke="url(#${id})" ` +
      `style="stroke-dashoffset:${100 - w};filter:drop-shadow(0 0 3px ${GLOW[level]})"/>` +
      `</svg><div class="num" role="group"><span class="fval" data-to="${intText(p)}">${intText(p)}</span>` +
      `<small>%</small></div></div>` +
      `<div class="cap" role="group"><span class="pdot" style="background:${DOT[provider]}"></span>` +
      `<span class="name">${esc(shortName(account.email))}</span></div>` +
      (weekly !== null ? `<div class="wk">Tuần ${intText(weekly)}%</div>` : '') + `</div>`);
}

// Makes the children of `live` those of `html`, keeping every node whose kind matches and
// changing only its text and attributes: the engine keeps the boxes it drew for them.
function patchChildren(live, html) {
  const fresh = document.createElement('template');
  fresh.innerHTML = html;
  morphChildren(live, fresh.content);
}

function morphChildren(live, fresh) {
  let at = live.firstChild;
  for (let next = fresh.firstChild; next;) {
    const following = next.nextSibling;
    if (at && at.nodeType === next.nodeType && at.nodeName === next.nodeName) {
      morphNode(at, next);
      at = at.nextSibling;
    } else {
      live.insertBefore(next, at);
    }
    next = following;
  }
  while (at) {
    const following = at.nextSibling;
    live.removeChild(at);
    at = following;
  }
}

function morphNode(live, fresh) {
  if (live.nodeType !== Node.ELEMENT_NODE) {
    if (live.nodeValue !== fresh.nodeValue)
      live.nodeValue = fresh.nodeValue;
    return;
  }
  for (const name of live.getAttributeNames()) {
    if (!fresh.hasAttribute(name))
      live.removeAttribute(name);
  }
  for (const name of fresh.getAttributeNames()) {
    const value = fresh.getAttribute(name);
    if (live.getAttribute(name) !== value)
      live.setAttribute(name, value);
  }
  morphChildren(live, fresh);
}

// Every render shows its cells as new ones: their entry animations start again.
function replayEntrances(root) {
  for (const animation of document.getAnimations()) {
    const target = animation.effect && animation.effect.target;
    if (animation instanceof CSSAnimation && target && root.contains(target)) {
      animation.currentTime = 0;
      animation.play();
    }
  }
}

// A percentage stays inside its ring's inner circle (the arc's radius less half its stroke, in
// the ring's view box), a pixel clear of it. Three digits, or a system font wider than the one
// the sizes were drawn for, would run into the arc: such a number is scaled down about the
// ring's centre until its box fits, and every other keeps its size. Taken from the final
// number, before the count-up shows smaller ones.
const RING_INNER_SHARE = (20 - 4 / 2) / 44;
const RING_CLEARANCE_PX = 1;

function fitNumbers(root) {
  const numbers = [...root.querySelectorAll('.num')];
  const scales = numbers.map((num) => fitScale(num, RING_INNER_SHARE * num.offsetWidth));
  numbers.forEach((num, i) => {
    if (scales[i] < 1)
      num.style.transform = `scale(${scales[i]})`;
  });
}

// How much `num`, laid over the middle of its ring, must shrink for its texts to lie within
// `inner` px of the centre, less the clearance; 1 when they already do.
function fitScale(num, inner) {
  const box = num.getBoundingClientRect();
  if (!num.offsetWidth || !box.width)
    return 1;
  const zoom = box.width / num.offsetWidth;  // a ring under the pointer is drawn larger
  const cx = box.left + box.width / 2;
  const cy = box.top + box.height / 2;
  const range = document.createRange();
  range.selectNodeContents(num);
  const text = range.getBoundingClientRect();
  const dx = Math.max(cx - text.left, text.right - cx);
  const dy = Math.max(cy - text.top, text.bottom - cy);
  const far = Math.hypot(dx, dy) / zoom;
  const room = inner - RING_CLEARANCE_PX;
  return far > room ? Math.floor((room / far) * 1000) / 1000 : 1;
}

// Each number counts up from 0 along an ease-out cubic curve, staggered by position: one frame
// loop for all of them, dropped when the next render starts its own.
function animateNumbers(root) {
  if (countUpFrame)
    cancelAnimationFrame(countUpFrame);
  countUpFrame = 0;
  const reduce = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  const items = [];
  root.querySelectorAll('.fval').forEach((el, i) => {
    const to = Number(el.getAttribute('data-to')) || 0;
    if (reduce || to === 0) {
      // Most often the render drew it already: an equal text would only be laid out again.
      if (el.textContent !== intText(to))
        el.textContent = intText(to);
      return;
    }
    el.textContent = '0';
    items.push({el, to, delay: Math.min(i, 4) * 70});
  });
  if (!items.length)
    return;
  let start = null;
  const frame = (now) => {
    if (start === null)
      start = now;
    let running = false;
    for (const item of items) {
      const k = Math.min(1, Math.max(0, (now - start - item.delay) / 850));
      item.el.textContent = intText(Math.round(item.to * (1 - Math.pow(1 - k, 3))));
      running = running || k < 1;
    }
    countUpFrame = running ? requestAnimationFrame(frame) : 0;
  };
  countUpFrame = requestAnimationFrame(frame);
}

function render(snapshot) {
  const all = snapshot && Array.isArray(snapshot.accounts) ? snapshot.accounts : [];
  const kept = all.filter((a) => a && a.usage);
  const root = document.getElementById('f');
  patchChildren(root, kept.length ? kept.map(cell).join('') : '<div class="fmsg">Velmora</div>');
  replayEntrances(root);
  fitNumbers(root);
  animateNumbers(root);
}

listen('state', (event) => render(event.payload));
// A rejected first load leaves the widget empty until the first state event.
invoke('get_state', {}).then(render, () => {});
