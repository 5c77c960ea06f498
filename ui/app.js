'use strict';
// Popup page and its settings sheet. The page holds no state of its own beyond the latest
// snapshot and the armed claim buttons: every snapshot re-renders everything from scratch,
// laid over the nodes already shown so that only what changed is touched.
// A hidden page only keeps what arrives and draws it when it is seen again.

const {invoke, listen, version} = window.__VELMORA__;

// The running program's package version, the one its update check compares releases with.
const PRODUCT = typeof version === 'string' && version ? 'Velmora ' + version : 'Velmora';

const DEFAULT_SETTINGS = {
  menubar: 'full',
  alerts: true,
  json_export: false,
  refresh_secs: 300,
  show_remaining: false,
  shortcut: true,
  floating: false,
};

// Ring gradients by level: start (top left) and end (bottom right) colours.
const GRAD = {
  danger: ['#ff8f7c', '#d23b2c'],
  warn: ['#f2c655', '#c7851a'],
  claude: ['#f0a07e', '#c45a37'],
  codex: ['#4fe0bd', '#0f9074'],
};

const WEEKDAYS = ['CN', 'T2', 'T3', 'T4', 'T5', 'T6', 'T7'];
const CLAIM_ARM_MS = 5000;
const RATE_LIMIT_TEXT = 'giới hạn tần suất';
const GIFT_TITLE = 'Quà dùng một lần, xóa giới hạn ngay';

const ICON_CROSS =
    '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M6 6l12 12M18 6L6 18"/></svg>';

let state = null;
const pendingClaim = new Set();
let installing = false;  // an install_update sent and not yet failed: the app restarts after one
let gradSeq = 0;
let sheetBuilt = false;
let staleWhileHidden = false;
let countUpFrame = 0;  // the running count-up's next step, or 0
let glowRings = [];    // the danger rings whose glow breathes: {el, start, level}
let glowTimer = 0;

const $ = (id) => document.getElementById(id);

// Rejections of commands that store their failures and publish them need no handling here.
function ignore() {}

function esc(value) {
  if (value === null || value === undefined)
    return '';
  return String(value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;')
      // The HTML parser turns CR and CR LF into LF, even in attributes; a reference keeps it.
      .replace(/\r/g, '&#13;');
}

function failureText(err) {
  if (typeof err === 'string')
    return err;
  if (err instanceof Error)
    return err.message;
  return String(err);
}

const pad2 = (n) => String(n).padStart(2, '0');

function wholePercent(value) {
  return typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : 0;
}

// A whole number written out in digits, as the tray and status.json write it: String() would
// give "1e+21" from 10^21 on.
function intText(n) {
  return Number.isSafeInteger(n) ? String(n) : BigInt(n).toString();
}

function levelOf(p) {
  if (p >= 90)
    return 'danger';
  if (p >= 70)
    return 'warn';
  return null;
}

// A reset time is unix seconds (Codex) or a date text (Claude). The fraction of a Claude
// date may carry microseconds, which not every engine parses: keep milliseconds only.
function timeMs(value) {
  let ms = NaN;
  if (typeof value === 'number')
    ms = value * 1000;
  else if (typeof value === 'string' && value !== '') {
    ms = Date.parse(value.replace(/(\.\d{3})\d+/, '$1'));
  }
  return Number.isFinite(ms) && !Number.isNaN(new Date(ms).getTime()) ? ms : null;
}

function sameDay(a, b) {
  return (
      a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() &&
      a.getDate() === b.getDate());
}

function fmtReset(value) {
  if (value === 0)
    return '';
  const ms = timeMs(value);
  if (ms === null)
    return '';
  const at = new Date(ms);
  const now = new Date();
  const hm = pad2(at.getHours()) + ':' + pad2(at.getMinutes());
  if (sameDay(at, now))
    return hm + ' hôm nay';
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  if (sameDay(at, tomorrow))
    return hm + ' ngày mai';
  return `${hm} ${WEEKDAYS[at.getDay()]} ${pad2(at.getDate())}/${pad2(at.getMonth() + 1)}`;
}

function fmtCountdown(value) {
  const ms = timeMs(value);
  if (ms === null)
    return '';
  const s = Math.round((ms - Date.now()) / 1000);
  if (s <= 0)
    return 'sắp reset';
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d > 0)
    return d + ' ngày';
  if (h > 0)
    return h + 'h' + pad2(m);
  return m + ' phút';
}

function fmtDay(value) {
  const ms = timeMs(value);
  if (ms === null)
    return '';
  const d = new Date(ms);
  return `${pad2(d.getDate())}/${pad2(d.getMonth() + 1)}/${d.getFullYear()}`;
}

function fmtClock(unixSecs) {
  if (typeof unixSecs !== 'number')
    return '';
  const d = new Date(unixSecs * 1000);
  if (Number.isNaN(d.getTime()))
    return '';
  return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

// The share of the row's window that has passed, or null when it cannot be told.
function elapsedFrac(row) {
  const win = row.window_secs;
  if (typeof win !== 'number' || !win)
    return null;
  const ms = timeMs(row.resets_at);
  if (ms === null)
    return null;
  const remaining = (ms - Date.now()) / 1000;
  return Math.min(1, Math.max(0, (win - remaining) / win));
}

function paceTick(f) {
  const angle = f * 2 * Math.PI - Math.PI / 2;
  const at = (r) => [(18 + r * Math.cos(angle)).toFixed(2), (18 + r * Math.sin(angle)).toFixed(2)];
  const [x1, y1] = at(11.6);
  const [x2, y2] = at(18.6);
  return `<line class="g-pace" x1="${x1}" y1="${y1}" x2="${x2}" y2="${y2}"/>`;
}

// The fill circle is turned -90° so that it starts at the top; its gradient turns with it,
// so it is laid from top right to bottom left to show top left to bottom right on screen.
function gradientDef(id, pair) {
  return (
      `<linearGradient id="${id}" x1="1" y1="0" x2="0" y2="1">` +
      `<stop offset="0" stop-color="${pair[0]}"/><stop offset="1" stop-color="${pair[1]}"/>` +
      `</linearGradient>`);
}

function gauge(row, codex, i) {
  const p = wholePercent(row.percent);
  const w = Math.min(p, 100);
  const remaining = !!(state.settings && state.settings.show_remaining);
  const shown = remaining ? Math.max(0, 100 - p) : p;
  const level = levelOf(p);
  const id = 'rg' + gradSeq++;
  const f = elapsedFrac(row);
  const overPace = f !== null && w / 100 > f + 0.03;
  const reset = fmtReset(row.resets_at);
  const countdown = fmtCountdown(row.resets_at);

  let title = row.title === null || row.title === undefined ? '' : String(row.title);
  if (reset)
    title += ' · reset ' + reset;
  if (f !== null) {
    title += ' · nhịp ' + Math.round(f * 100) + '%' + (overPace ? ' (đang đốt nhanh)' : '');
  }
  const classes = ['gauge-item'];
  if (level)
    classes.push('lvl-' + level);
  if (overPace)
    classes.push('over-pace');

  return (
      `<div class="${classes.join(' ')}" style="--i:${i}" title="${esc(title)}">` +
      `<div class="gauge-wrap"><svg class="gauge" viewBox="0 0 36 36" aria-hidden="true">` +
      `<defs>${gradientDef(id, GRAD[level || (codex ? 'codex' : 'claude')])}</defs>` +
      `<circle class="g-track" cx="18" cy="18" r="15.9155"/>` +
      `<circle class="g-fill" cx="18" cy="18" r="15.9155" stroke="url(#${id})" style="--p:${w}"/>` +
      `<circle class="g-dot" cx="18" cy="2.0845" r="1.35"/>` + (f !== null ? paceTick(f) : '') +
      `</svg><div class="g-num tnum">${p >= 90 ? '<span class="warnmark">⚠</span>' : ''}` +
      `<span class="g-pct" data-to="${intText(shown)}">` +
      `<span class="g-val">${intText(shown)}</span><small>%</small></span>` +
      `</div></div>` +
      `<div class="g-label">${esc(row.title)}${remaining ? ' (còn)' : ''}</div>` +
      (countdown ? `<div class="g-reset tnum">↻ ${esc(countdown)}</div>` : '') + `</div>`);
}

// One claimable reset: a gift of the usage view, or the free reset when `gift` is null.
function giftRow(account, gift) {
  const key = account.id + '|' + (gift ? gift.id : 'juniper');
  const usable = gift ? gift.usable === true : true;
  const label = gift ? gift.label : 'Lượt reset giới hạn miễn phí';
  let sub = '';
  if (gift) {
    sub = 'Còn ' + esc(gift.resets_left) + ' lượt';
    const day = gift.ends_at ? fmtDay(gift.ends_at) : '';
    if (day)
      sub += ' · hạn ' + day;
  }
  const title = usable ? GIFT_TITLE : gift.reason || 'Chưa dùng được lúc này';
  const armed = pendingClaim.has(key);
  const text = account.claiming ? '…' : armed ? 'Dùng ngay?' : 'Nhận';
  const disabled = !usable || account.claiming === true;
  return (
      `<div class="gift"><span class="ico">🎁</span>` +
      `<div class="txt"><div class="lbl">${esc(label)}</div>` +
      (gift ? `<div class="sub">${sub}</div>` : '') +
      `</div><button class="claim${armed ? ' confirm' : ''}" data-claim="${esc(key)}" ` +
      `title="${esc(title)}"${disabled ? ' disabled' : ''}>${text}</button></div>`);
}

// What follows a leading "ChatGPT" in a Codex account's name, unless that is nothing or "Codex".
function planName(orgName) {
  const rest = String(orgName ?? '').replace(/^chatgpt\s*/i, '').trim();
  return rest && rest.toLowerCase() !== 'codex' ? rest : '';
}

function card(account, ci) {
  const codex = account.provider === 'codex';
  const source = codex ? 'theo Codex' : account.from_claude_code ? 'theo Claude Code' : '';
  const plan = codex ? planName(account.org_name) : '';
  const sub = codex ? source : [account.org_name, source].filter((t) => t).join(' · ');
  const usage = account.usage;
  const rows = usage && Array.isArray(usage.rows) ? usage.rows : [];

  let body = '';
  if (rows.length) {
    body += `<div class="gauges g${Math.min(rows.length, 3)}">` +
        rows.map((row, i) => gauge(row || {}, codex, i)).join('') + `</div>`;
  }
  if (usage && usage.note)
    body += `<div class="note">${esc(usage.note)}</div>`;
  if (usage && Array.isArray(usage.gifts)) {
    body += usage.gifts.map((gift) => giftRow(account, gift || {})).join('');
  }
  if (usage && usage.juniper === true)
    body += giftRow(account, null);
  if (!usage && !account.error)
    body += '<div class="row"><span class="spin"></span></div>';
  if (account.error) {
    const mild = String(account.error).includes(RATE_LIMIT_TEXT);
    body += `<div class="${mild ? 'info' : 'error'}">${esc(account.error)}</div>`;
  }
  if (account.message)
    body += `<div class="info">${esc(account.message)}</div>`;

  return (
      `<div class="card ${codex ? 'prov-codex' : 'prov-claude'}" style="--ci:${ci}">` +
      `<div class="card-head"><div class="who"><div class="who-line" role="group">` +
      `<span class="badge">${codex ? 'Codex' : 'Claude'}</span>` +
      (plan ? `<span class="badge plan">${esc(plan)}</span>` : '') +
      `<span class="email">${esc(account.email)}</span></div>` +
      `<div class="muted">${esc(sub)}</div></div>` +
      `<button class="remove" data-remove="${esc(account.id)}" title="Xóa tài khoản khỏi app" ` +
      `aria-label="Xóa tài khoản">${ICON_CROSS}</button></div>` + body + `</div>`);
}

function statusDots(status) {
  const providers = [
    ['claude', 'C', 'Anthropic'],
    ['codex', 'X', 'OpenAI'],
  ];
  return providers
      .map(([key, letter, name]) => {
        const entry = status && status[key];
        if (!entry || !entry.indicator)
          return '';
        const ind = entry.indicator;
        const cls = ind === 'none'                   ? 'ok' :
            ind === 'unknown'                        ? 'unknown' :
            ind === 'minor' || ind === 'maintenance' ? 'warn' :
                                                       'bad';
        const title = name + ': ' + (entry.description || ind);
        // A screen reader reads the status, not the letter.
        return `<span class="sdot ${cls}" role="img" title="${esc(title)}" ` +
            `aria-label="${esc(title)}"><span aria-hidden="true">${letter}</span></span>`;
      })
      .join('');
}

function renderBanner() {
  const banner = $('update-banner');
  if (state.update_version) {
    patchChildren(
        banner,
        `<span>Đã có bản mới <b>${esc(state.update_version)}</b></span>` +
            (installing ?
                 `<button class="small" data-install disabled>Đang cập nhật…</button>` :
                 `<button class="small" data-install>Cập nhật &amp; khởi động lại</button>`));
    banner.hidden = false;
  } else {
    patchChildren(banner, '');
    banner.hidden = true;
  }
}

function render() {
  if (!state)
    return;
  if (document.hidden) {
    staleWhileHidden = true;
    return;
  }
  staleWhileHidden = false;
  patchChildren($('status-dots'), statusDots(state.status));
  renderBanner();
  const list = $('accounts');
  const accounts = Array.isArray(state.accounts) ? state.accounts : [];
  patchChildren(
      list,
      accounts.length ?
          accounts.map(card).join('') :
          '<div class="empty">Chưa có tài khoản nào. Mở <b>Tùy chọn</b> để thêm tài khoản ' +
              'Claude Code hoặc Codex đã đăng nhập trên máy, hoặc đăng nhập một tài khoản Claude khác.</div>');
  replayEntrances(list);
  fitNumbers(list);
  animateNumbers(list);
  startGlow(list);
  if (sheetBuilt)
    renderSheetState();
  $('updated').textContent = fmtClock(state.last_update);
}

// Makes the children of `live` those of `html`, keeping every node whose kind and item match
// and changing only its text and attributes: the engine keeps the boxes it drew for them.
// A focused control keeps the focus while its item stays; when its item goes, the focus goes
// with it to `neutral` (the page when none), never to another item's control.
function patchChildren(live, html, neutral = null) {
  const focused = document.activeElement;
  const holds = focused && focused !== document.body && live.contains(focused);
  const fresh = document.createElement('template');
  fresh.innerHTML = html;
  morphChildren(live, fresh.content);
  if (!holds || document.activeElement === focused)
    return;
  if (focused.isConnected)
    focused.focus({preventScroll: true});  // moved along with its item
  else if (neutral)
    neutral.focus({preventScroll: true});
}

// The item a node shows, for the nodes whose controls act on one: an account's card by the
// account's id, a gift or free-reset row by its claim key, a sign-in found on the machine by
// its provider and source. Other nodes are matched by their place.
function itemKey(node) {
  if (node.nodeType !== Node.ELEMENT_NODE)
    return null;
  if (node.hasAttribute('data-source')) {
    return 'sign-in ' +
        JSON.stringify([node.getAttribute('data-provider'), node.getAttribute('data-source')]);
  }
  if (node.classList.contains('card')) {
    const remove = node.querySelector('[data-remove]');
    return remove && 'account ' + remove.getAttribute('data-remove');
  }
  if (node.classList.contains('gift')) {
    const claim = node.querySelector('[data-claim]');
    return claim && 'claim ' + claim.getAttribute('data-claim');
  }
  return null;
}

function morphChildren(live, fresh) {
  const sameKind = (a, b) => a.nodeType === b.nodeType && a.nodeName === b.nodeName;
  const shownKeys = new Map();  // live node -> its item
  const byKey = new Map();      // item -> its live node
  for (let node = live.firstChild; node; node = node.nextSibling) {
    const key = itemKey(node);
    shownKeys.set(node, key);
    if (key !== null && !byKey.has(key))
      byKey.set(key, node);
  }
  const wanted = new Set();
  for (let node = fresh.firstChild; node; node = node.nextSibling)
    wanted.add(itemKey(node));

  let at = live.firstChild;
  for (let next = fresh.firstChild; next;) {
    const following = next.nextSibling;
    // Items that are gone leave first, so that the nodes after them need not move.
    while (at && shownKeys.get(at) !== null && !wanted.has(shownKeys.get(at))) {
      const gone = at;
      at = at.nextSibling;
      live.removeChild(gone);
    }
    const key = itemKey(next);
    let kept = null;
    if (key === null) {
      kept = at && shownKeys.get(at) === null && sameKind(at, next) ? at : null;
    } else if (byKey.has(key) && sameKind(byKey.get(key), next)) {
      kept = byKey.get(key);
      byKey.delete(key);
    }
    if (!kept) {
      live.insertBefore(next, at);
    } else {
      if (kept === at)
        at = at.nextSibling;
      else
        live.insertBefore(kept, at);
      morphNode(kept, next);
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

// Every render shows its cards as new ones: their entry animations start again.
function replayEntrances(root) {
  for (const animation of document.getAnimations()) {
    const target = animation.effect && animation.effect.target;
    if (animation instanceof CSSAnimation && target && root.contains(target)) {
      animation.currentTime = 0;
      animation.play();
    }
  }
}

// A percentage stays inside its ring's inner circle (the fill's radius less half its stroke, in
// the ring's view box), a pixel clear of it. Three digits, or a system font wider than the one
// the sizes were drawn for, would run into the stroke: such a number is scaled down about the
// ring's centre until its box fits, and every other keeps its size. Taken from the final
// number, before the count-up shows smaller ones.
const RING_INNER_SHARE = (15.9155 - 3.8 / 2) / 36;
const RING_CLEARANCE_PX = 1;

function fitNumbers(root) {
  const numbers = [...root.querySelectorAll('.g-num')];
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

// Count each percentage up from 0 with an ease-out cubic curve, staggered by position: one
// loop for all of them, dropped when the next render replaces the numbers. It steps on a timer
// at the screen's rate rather than on frame requests: in WebKitGTK each showing of the focused
// popup that ran frame requests left about a quarter of a MiB in the web process.
const COUNT_UP_TICK_MS = 16;

function animateNumbers(root) {
  stopCountUp();
  const reduce = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  const items = [];
  root.querySelectorAll('.g-val').forEach((el, i) => {
    const to = Number(el.parentElement.getAttribute('data-to')) || 0;
    if (reduce || to === 0) {
      // Most often the render drew it already: an equal text would only be laid out again.
      if (el.textContent !== intText(to))
        el.textContent = intText(to);
      return;
    }
    el.textContent = '0';
    items.push({el, to, delay: Math.min(i, 6) * 60});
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
    countUpFrame = running ? setTimeout(() => frame(performance.now()), COUNT_UP_TICK_MS) : 0;
  };
  countUpFrame = setTimeout(() => frame(performance.now()), COUNT_UP_TICK_MS);
}

function stopCountUp() {
  clearTimeout(countUpFrame);
  countUpFrame = 0;
}

// The glow of a danger ring breathes from 2 px at 55 % to 5 px at 85 % and back every 2.4 s,
// along ease-in-out, from 1.1 s after its sweep began. A CSS animation would repaint the ring
// and its blur at the screen's frame rate and keep a core busy; a few steps a second look the
// same on a soft glow, and a step that changes nothing repaints nothing.
const GLOW_PERIOD_MS = 2400;
const GLOW_DELAY_MS = 1100;
const GLOW_TICK_MS = 200;
const GLOW_LEVELS = 6;

// cubic-bezier(.42, 0, .58, 1) at x.
function easeInOut(x) {
  const curve = (t, a, b) => 3 * (1 - t) * (1 - t) * t * a + 3 * (1 - t) * t * t * b + t * t * t;
  let lo = 0;
  let hi = 1;
  for (let n = 0; n < 24; n++) {
    const mid = (lo + hi) / 2;
    if (curve(mid, 0.42, 0.58) < x)
      lo = mid;
    else
      hi = mid;
  }
  return curve((lo + hi) / 2, 0, 1);
}

function glowLevel(elapsed) {
  if (elapsed <= 0)
    return 0;
  const u = (elapsed % GLOW_PERIOD_MS) / GLOW_PERIOD_MS;
  return Math.round(easeInOut(u < 0.5 ? 2 * u : 2 - 2 * u) * GLOW_LEVELS);
}

function stepGlow() {
  glowTimer = 0;
  const now = performance.now();
  for (const ring of glowRings) {
    const level = glowLevel(now - ring.start);
    if (level === ring.level)
      continue;
    ring.level = level;
    const k = level / GLOW_LEVELS;
    // Level 0 is the ring's own glow from the style sheet.
    ring.el.style.filter = level === 0 ? '' :
                                         `drop-shadow(0 0 ${(2 + 3 * k).toFixed(2)}px ` +
            `color-mix(in srgb, var(--ring) ${(55 + 30 * k).toFixed(1)}%, transparent))`;
  }
  if (glowRings.length && !document.hidden)
    glowTimer = setTimeout(stepGlow, GLOW_TICK_MS);
}

function stopGlow() {
  clearTimeout(glowTimer);
  glowTimer = 0;
}

function startGlow(root) {
  stopGlow();
  glowRings = [];
  if (window.matchMedia('(prefers-reduced-motion: reduce)').matches)
    return;
  const now = performance.now();
  root.querySelectorAll('.lvl-danger .g-fill').forEach((el) => {
    const i = parseInt(el.closest('.gauge-item').style.getPropertyValue('--i'), 10) || 0;
    glowRings.push({el, start: now + i * 70 + GLOW_DELAY_MS, level: 0});
  });
  if (glowRings.length)
    glowTimer = setTimeout(stepGlow, GLOW_TICK_MS);
}

// A failure text with no place of its own waits in the sheet's error paragraph.
function alertInline(text) {
  if (!state)
    return;
  state.login_error = text;
  render();
}

// ---- claims ----

function onClaim(key) {
  if (!pendingClaim.has(key)) {
    pendingClaim.add(key);
    render();
    setTimeout(() => {
      pendingClaim.delete(key);
      render();
    }, CLAIM_ARM_MS);
    return;
  }
  pendingClaim.delete(key);
  const cut = key.indexOf('|');
  const id = key.slice(0, cut);
  const part = key.slice(cut + 1);
  invoke('claim_gift', {id, grantId: part === 'juniper' ? null : part}).catch(ignore);
}

// The button stays disabled through every render until the install fails; a successful one
// restarts the application.
function installUpdate() {
  installing = true;
  renderBanner();
  invoke('install_update', {}).catch((err) => {
    installing = false;
    alertInline(failureText(err));
  });
}

// ---- settings sheet ----

function settingsHtml(s) {
  const chosen = (value, current) => (String(value) === String(current) ? ' selected' : '');
  const ticked = (on) => (on === true ? ' checked' : '');
  // A box is named by its text in plain words too: WebKit names it from the lines as laid out,
  // and loses the space where a line wraps beside the code or bold part.
  const box = (id, on, text, sf = true) => {
    const name = esc(text.replace(/<[^>]*>/g, ''));
    return `<label class="opt check"><input type="checkbox" id="${id}"${sf ? ' class="sf"' : ''}` +
        ` aria-label="${name}"${ticked(on)}><span>${text}</span></label>`;
  };
  const choices = (list, current) =>
      list.map(([v, t]) => `<option value="${v}"${chosen(v, current)}>${t}</option>`).join('');

  return (
      `<div class="sheet" role="dialog" aria-label="Tùy chọn" tabindex="-1">` +
      `<div class="sheet-head"><b>Tùy chọn</b>` +
      `<button id="set-close" class="icon" aria-label="Đóng">${ICON_CROSS}</button></div>` +
      `<div class="opt sect"><div class="sect-head">Tài khoản</div>` +
      `<div id="candidates"></div>` +
      `<div id="login-idle"><button id="login" class="link">＋ Đăng nhập tài khoản khác</button></div>` +
      `<div id="login-busy" class="row" hidden><span class="spin"></span>` +
      `<span>Đã mở trình duyệt. Bấm “Authorize” rồi quay lại.</span>` +
      `<button id="cancel" class="small">Hủy</button></div>` +
      `<p id="login-error" class="error" hidden></p></div>` +
      `<div class="opt"><label for="set-menubar">Thanh menu</label><select id="set-menubar" class="sf">` +
      choices(
          [
            ['full', 'Đầy đủ — 45% · 12%'],
            ['compact', 'Gọn — C45 X81'],
          ],
          s.menubar,
          ) +
      `</select></div>` +
      box('set-remaining', s.show_remaining, 'Hiện % <b>còn lại</b> thay vì đã dùng') +
      box('set-alerts', s.alerts, 'Cảnh báo khi chạm 90% / 95% và khi reset') +
      box('set-shortcut', s.shortcut, 'Phím tắt toàn cục mở popup (<code>Super+Shift+U</code>)') +
      box('set-float', s.floating, 'Cửa sổ nổi mini ở góc màn hình') +
      box(
          'set-json',
          s.json_export,
          'Xuất trạng thái ra <code>~/.velmora/status.json</code> để nhúng status line',
          ) +
      `<div class="opt"><label for="set-refresh">Tự làm mới</label><select id="set-refresh" class="sf">` +
      choices(
          [
            [60, '1 phút'],
            [120, '2 phút'],
            [300, '5 phút'],
            [600, '10 phút'],
          ],
          s.refresh_secs,
          ) +
      `</select></div>` +
      box('autostart', false, 'Mở cùng máy (tự chạy khi đăng nhập)', false) +
      `<div class="opt sect"><div class="sect-head">Lịch sử 30 ngày ` +
      `<span class="muted">(đỉnh % phiên 5 giờ)</span></div>` +
      `<div id="heatmap" class="heat"></div></div>` +
      `<div class="opt foot-row" role="group"><span class="muted foot">${esc(PRODUCT)} · velmora.app</span>` +
      `<button id="check-update" class="small">Kiểm tra cập nhật</button></div>` +
      `</div>`);
}

// While the sheet is open the page under it takes no focus, no clicks and no screen reader's
// attention.
function coverPage(covered) {
  for (const el of document.body.children) {
    if (el.id !== 'settings-modal' && el.tagName !== 'SCRIPT')
      el.toggleAttribute('inert', covered);
  }
}

// The sheet's controls in the order Tab visits them.
function sheetTabStops() {
  return [...$('settings-modal').querySelectorAll('button, input, select')].filter(
      (el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0);
}

function openSettings() {
  const modal = $('settings-modal');
  modal.innerHTML = settingsHtml((state && state.settings) || DEFAULT_SETTINGS);
  modal.hidden = false;
  coverPage(true);
  sheetBuilt = true;
  $('set-close').addEventListener('click', closeSettings);
  modal.querySelectorAll('.sf').forEach((el) => el.addEventListener('change', saveSettings));
  $('login').addEventListener('click', () => invoke('start_login', {}).catch(ignore));
  $('cancel').addEventListener('click', () => invoke('cancel_login', {}).catch(ignore));
  $('autostart').addEventListener('change', (e) => {
    invoke('set_autostart', {enabled: e.target.checked}).catch(ignore);
  });
  render();
  renderHeatmap();
  sheetTabStops()[0].focus();
}

// The sheet's markup stays so that renders keep its state-bound parts current.
function closeSettings() {
  $('settings-modal').hidden = true;
  coverPage(false);
  $('settings').focus();
}

function renderSheetState() {
  const candidates = Array.isArray(state.candidates) ? state.candidates : [];
  patchChildren(
      $('candidates'),
      candidates
          .map(
              (c) => `<button class="link" data-provider="${esc(c.provider)}" ` +
                  `data-source="${esc(c.source)}">` +
                  (c.provider === 'codex' ? '＋ Thêm Codex: ' : '＋ Thêm từ Claude Code: ') +
                  `${esc(c.email)}</button>`,
              )
          .join(''),
      document.querySelector('.sheet'));
  // The login row that goes takes the focus with it: the control that takes its place keeps
  // it in the sheet.
  const busy = state.logging_in === true;
  const handOver = $(busy ? 'login-idle' : 'login-busy').contains(document.activeElement);
  $('login-idle').hidden = busy;
  $('login-busy').hidden = !busy;
  if (handOver)
    $(busy ? 'cancel' : 'login').focus();
  const error = $('login-error');
  error.textContent = state.login_error ? String(state.login_error) : '';
  error.hidden = !state.login_error;
  $('autostart').checked = state.autostart === true;
}

// Every change sends all seven settings: the command replaces the whole record.
function saveSettings() {
  const settings = {
    menubar: $('set-menubar').value,
    alerts: $('set-alerts').checked,
    json_export: $('set-json').checked,
    refresh_secs: parseInt($('set-refresh').value, 10),
    show_remaining: $('set-remaining').checked,
    shortcut: $('set-shortcut').checked,
    floating: $('set-float').checked,
  };
  invoke('update_settings', {settings}).catch(ignore);
}

function addCandidate(button) {
  invoke('add_candidate', {
    provider: button.getAttribute('data-provider'),
    source: button.getAttribute('data-source'),
  }).catch((err) => alertInline(failureText(err)));
}

function checkUpdate(button) {
  button.textContent = 'Đang kiểm tra…';
  invoke('check_update', {}).then(() => {
    button.textContent = 'Kiểm tra cập nhật';
  }, ignore);
}

// A day's cell, named for a screen reader as its tooltip tells it.
function heatCell(key, value) {
  const cell = (level, title) =>
      `<div class="hm ${level}" role="img" title="${title}" aria-label="${title}"></div>`;
  if (typeof value !== 'number' || !Number.isFinite(value))
    return cell('none', `${esc(key)}: chưa có dữ liệu`);
  const p = Math.round(value);
  const level = p >= 90 ? 'd3' : p >= 70 ? 'd2' : p >= 1 ? 'd1' : 'd0';
  return cell(level, `${esc(key)}: đỉnh ${intText(p)}%`);
}

// The last 30 local days, oldest first, coloured by each day's 5-hour peak.
function renderHeatmap() {
  const grid = $('heatmap');
  const draw = (history) => {
    const today = new Date();
    const cells = [];
    for (let back = 29; back >= 0; back--) {
      const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() - back);
      const key = `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
      const has = Object.prototype.hasOwnProperty.call(history, key);
      cells.push(heatCell(key, has ? history[key] : undefined));
    }
    grid.innerHTML = cells.join('');
  };
  invoke('get_history', {})
      .then(
          (history) => draw(history && typeof history === 'object' ? history : {}),
          () => draw({}),
      );
}

// ---- events ----

const buttonAt = (target) => (target instanceof Element ? target.closest('button') : null);

// What a button acts on, as its attributes name it.
function actionOf(button) {
  if (!button)
    return null;
  for (const name of ['data-claim', 'data-remove', 'data-source', 'data-install']) {
    if (button.hasAttribute(name))
      return name + ' ' + button.getAttribute(name);
  }
  return button.id ? '#' + button.id : null;
}

// A click of the pointer acts on the item its button showed when the press began. A render
// between the press and the release, or between the two presses of a double click, can bring
// another item's button under the pointer; that button did not take the press the user aimed.
// (Keys click with a detail of 0: the focus, which follows its item, tells what they act on.)
let pressedAction = null;  // what the first press of the latest run of clicks was on

document.addEventListener('mousedown', (e) => {
  if (e.detail <= 1)
    pressedAction = actionOf(buttonAt(e.target));
}, true);

document.addEventListener('click', (e) => {
  const button = buttonAt(e.target);
  if (!button || button.disabled)
    return;
  if (e.detail > 0 && actionOf(button) !== pressedAction)
    return;
  if (button.hasAttribute('data-claim'))
    onClaim(button.getAttribute('data-claim'));
  else if (button.hasAttribute('data-remove')) {
    invoke('remove_account', {id: button.getAttribute('data-remove')}).catch(ignore);
  } else if (button.hasAttribute('data-source'))
    addCandidate(button);
  else if (button.hasAttribute('data-install'))
    installUpdate();
  else if (button.id === 'check-update')
    checkUpdate(button);
});

// WebKitGTK names the key of Shift+Tab (ISO_Left_Tab) "Unidentified"; its code is still Tab.
const isTab = (e) => e.key === 'Tab' || e.code === 'Tab';

// Tab and Shift+Tab go round the open sheet's controls; from anywhere else (the page, or the
// sheet itself after the control that held the focus went) they enter it at its ends.
function keepTabInSheet(e) {
  const stops = sheetTabStops();
  if (!stops.length)
    return;
  const at = stops.indexOf(document.activeElement);
  if (at === -1 || at === (e.shiftKey ? 0 : stops.length - 1)) {
    e.preventDefault();
    stops[e.shiftKey ? stops.length - 1 : 0].focus();
  }
}

document.addEventListener('keydown', (e) => {
  const sheetOpen = !$('settings-modal').hidden;
  if (e.key === 'Escape') {
    if (sheetOpen)
      closeSettings();
    else
      invoke('hide_popup', {}).catch(ignore);
  } else if (isTab(e) && sheetOpen) {
    keepTabInSheet(e);
  } else if (e.key === 'Enter' && e.repeat) {
    e.preventDefault();  // a held key is one press: its repeats must not press the button again
  }
});

$('settings-modal').addEventListener('click', (e) => {
  if (e.target === e.currentTarget)
    closeSettings();
});
$('settings').addEventListener('click', openSettings);
$('guide').addEventListener('click', () => invoke('open_guide', {}).catch(ignore));
$('refresh').addEventListener('click', () => invoke('refresh', {}).catch(ignore));
$('quit').addEventListener('click', () => invoke('quit_app', {}).catch(ignore));

document.addEventListener('visibilitychange', () => {
  if (document.hidden)
    stopGlow();
  else if (staleWhileHidden)
    render();
  else if (glowRings.length && !glowTimer)
    stepGlow();
});
listen('state', (event) => {
  state = event.payload;
  render();
});
invoke('get_state', {}).then((snapshot) => {
  state = snapshot;
  render();
}, ignore);
