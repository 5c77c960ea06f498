// The percentage over a ring stays inside the ring's inner circle, at every ring size of the
// popup and in the floating widget, whatever the width of the system's font: a three-digit value
// and its "⚠" and "%" never reach the ring's stroke.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {account, openPage, row, snapshot, usage, useBrowserAndServer} from './harness.mjs';

const env = useBrowserAndServer();

// A system font wider than any this machine has: the widest common one, spaced out further.
const WIDE_FONT = `
  .g-num, .g-num *, .num, .num * {
    font-family: "DejaVu Sans", "Verdana", sans-serif !important;
    letter-spacing: .12em !important;
  }`;

// How the number of every ring of the page lies in the ring: the farthest corner of the boxes of
// its texts (the "⚠", the digits and the "%") from the ring's centre, against the radius of the
// ring's inner circle (the circle's radius less half its widest stroke), in px as drawn.
function measureRings(page, {ring, number}) {
  return page.$$eval(ring, (svgs, numberSelector) => svgs.map((svg) => {
    const box = svg.getBoundingClientRect();
    const scale = box.width / svg.viewBox.baseVal.width;
    const circles = [...svg.querySelectorAll('circle')].filter((c) => c.r.baseVal.value > 5);
    const radius = Math.max(...circles.map((c) => c.r.baseVal.value));
    const stroke = Math.max(...circles.map((c) => parseFloat(getComputedStyle(c).strokeWidth)));
    const inner = (radius - stroke / 2) * scale;
    const cx = box.left + box.width / 2;
    const cy = box.top + box.height / 2;
    const num = svg.parentElement.querySelector(numberSelector);
    // The boxes the engine lays each run of text in: the font's height by the run's advance.
    const texts = document.createTreeWalker(num, NodeFilter.SHOW_TEXT);
    let far = 0;
    for (let node = texts.nextNode(); node; node = texts.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) {
        far = Math.max(far, Math.hypot(Math.max(Math.abs(r.left - cx), Math.abs(r.right - cx)),
                                       Math.max(Math.abs(r.top - cy), Math.abs(r.bottom - cy))));
      }
    }
    return {text: num.textContent, size: Math.round(box.width), inner, far, margin: inner - far};
  }), number);
}

const POPUP = {ring: '.gauge', number: '.g-num', digits: '.g-val'};
const WIDGET = {ring: '.ring', number: '.num', digits: '.fval'};

// Popup cards of one, two and three rows: rings of 78, 78 and 72 px.
function popupSnapshot(percents, showRemaining = false) {
  const accounts = [1, 2, 3].map((rows) => account({
    id: `rows${rows}`,
    usage: usage(percents.slice(0, rows).map((pct, i) => row(`Hàng ${i}`, pct))),
  }));
  return snapshot({accounts, settings: {...snapshot().settings, show_remaining: showRemaining}});
}

function widgetSnapshot(percents) {
  const accounts = percents.map(
      (pct, i) => account({id: `a${i}`, usage: usage([row('Phiên 5 giờ', pct)])}));
  return snapshot({accounts});
}

const POPUP_VIEW = {width: 370, height: 600};
const WIDGET_VIEW = {width: 300, height: 120};

// Each page with three-digit numbers: its path, its rings, its snapshot, the numbers it shows
// and its viewport.
const PAGES = [
  ['popup, used percentages', '/', POPUP, popupSnapshot([100, 130, 100]), ['⚠100%', '⚠130%'],
   POPUP_VIEW],
  ['popup, remaining percentages', '/', POPUP, popupSnapshot([0, 0, 0], true), ['100%'],
   POPUP_VIEW],
  ['floating widget', '/float.html', WIDGET, widgetSnapshot([100, 130]), ['100%', '130%'],
   WIDGET_VIEW],
];

// Every number of `measured` is one of `texts` and lies inside its ring; `snug`: as large as
// the ring allows, not shrunk far below what fits.
function assertInside(measured, texts, {snug}) {
  assert.deepEqual([...new Set(measured.map((m) => m.text))].sort(), [...texts].sort());
  for (const m of measured) {
    const where = `"${m.text}" in the ${m.size} px ring: corner ${m.far.toFixed(1)} px from the ` +
        `centre, inner circle ${m.inner.toFixed(1)} px`;
    assert.ok(m.margin >= 0, where);
    if (snug)
      assert.ok(m.margin < 4, where);
  }
}

describe('three-digit numbers fit inside their rings', () => {
  for (const [what, path, rings, state, texts, viewport] of PAGES) {
    for (const wide of [false, true]) {
      test(`${what}, in ${wide ? 'a wide system font' : 'the page\'s own font'}`, async () => {
        const p = await openPage(env.browser, env.server, path, {
          answers: {get_state: {value: state}},
          viewport,
        });
        const {page} = p;
        await page.waitForSelector(rings.number);
        if (wide) {
          const width = () => page.$eval(rings.digits, (n) => n.offsetWidth);
          const own = await width();
          await page.addStyleTag({content: WIDE_FONT});
          assert.ok(await width() > own * 1.1, 'the stand-in font is wider than the page\'s own');
          await p.emit(state);  // the next render meets the new font
        }
        const measured = await measureRings(page, rings);
        if (path === '/')
          assert.deepEqual([...new Set(measured.map((m) => m.size))], [78, 72]);
        assertInside(measured, texts, {snug: true});
        await p.close();
      });
    }
  }

  // The fit is taken for the final number: the count-up runs below it.
  for (const [what, path, rings, state, texts, viewport] of [PAGES[0], PAGES[2]]) {
    test(`${what}: the number still fits once it has counted up`, async () => {
      const start = new Date('2026-12-09T10:00:00+07:00');
      const p = await openPage(env.browser, env.server, path, {
        answers: {get_state: {value: state}},
        viewport,
        motion: 'animate',
        clockTime: start,
      });
      const {page} = p;
      await p.pauseClock(start.getTime() + 1000);
      await p.emit(state);
      await page.clock.runFor(2000);
      assertInside(await measureRings(page, rings), texts, {snug: false});
      await p.close();
    });
  }

  // One and two digits keep their full size: 21 px in the popup's 78 px rings, 19 px in its
  // 72 px ones and in the widget, drawn unscaled.
  const NARROW = [
    ['popup', '/', POPUP, popupSnapshot([5, 42, 69]), {78: '21px', 72: '19px'}, POPUP_VIEW],
    ['floating widget', '/float.html', WIDGET, widgetSnapshot([5, 42, 69]), {60: '19px'},
     {width: 400, height: 120}],
  ];
  for (const [what, path, rings, state, sizes, viewport] of NARROW) {
    test(`${what}: one and two digits keep their size`, async () => {
      const p = await openPage(env.browser, env.server, path, {
        answers: {get_state: {value: state}},
        viewport,
      });
      const {page} = p;
      await page.waitForSelector(rings.number);
      const drawn = await page.$$eval(rings.ring, (svgs, numberSelector) => svgs.map((svg) => {
        const num = svg.parentElement.querySelector(numberSelector);
        const digits = num.querySelector('[data-to]') || num;
        return {
          text: num.textContent,
          ring: Math.round(svg.getBoundingClientRect().width),
          font: getComputedStyle(digits).fontSize,
          unscaled: Math.abs(num.getBoundingClientRect().width - num.offsetWidth) < 0.01,
        };
      }), rings.number);
      assert.equal(drawn.length, path === '/' ? 6 : 3);
      for (const d of drawn) {
        assert.equal(d.font, sizes[d.ring], `"${d.text}" in the ${d.ring} px ring`);
        assert.ok(d.unscaled, `"${d.text}" in the ${d.ring} px ring is drawn scaled`);
      }
      await p.close();
    });
  }
});
