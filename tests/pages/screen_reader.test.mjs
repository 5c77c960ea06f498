// What a screen reader reads of the popup: every fact on screen reaches it, with the words that
// tell what it is.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {openPage, snapshot, useBrowserAndServer} from './harness.mjs';

const env = useBrowserAndServer();

// Wednesday 9 December 2026, 15:00 in the tests' time zone (UTC+7).
const NOW = new Date('2026-12-09T15:00:00+07:00');
const LAST_UPDATE = Math.floor(new Date('2026-12-09T14:09:30+07:00').getTime() / 1000);

// The objects Chromium gives screen readers, as [role, name], in document order.
async function screenReaderObjects(page) {
  const session = await page.context().newCDPSession(page);
  const {nodes} = await session.send('Accessibility.getFullAXTree');
  await session.detach();
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const seen = [];
  const walk = (node) => {
    if (!node)
      return;
    if (!node.ignored)
      seen.push([node.role?.value ?? '', node.name?.value ?? '']);
    for (const child of node.childIds || [])
      walk(byId.get(child));
  };
  walk(nodes[0]);
  return seen;
}

const named = (objects, name) => objects.filter(([, n]) => n === name);

const STATUS = {
  claude: {indicator: 'none', description: 'All Systems Operational'},
  codex: {indicator: 'minor', description: ''},
};
const HISTORY = {'2026-12-09': 85, '2026-12-08': 0, '2026-11-10': 12.5};

// The popup as a test reads it: with the header filled, or with the settings sheet open.
async function openPopup({sheet}) {
  const p = await openPage(env.browser, env.server, '/', {
    answers: {
      get_state: {value: snapshot({status: STATUS, last_update: LAST_UPDATE})},
      get_history: {value: HISTORY},
    },
    fixedTime: NOW,
  });
  if (sheet) {
    await p.page.click('#settings');
    await p.page.waitForSelector('#heatmap .hm');
  } else {
    await p.page.waitForSelector('.sdot');
  }
  return p;
}

// The 30 days of the history map, oldest first, as their cells are named.
function historyDays() {
  const days = [];
  for (let back = 29; back >= 0; back--) {
    const key = new Date(Date.UTC(2026, 11, 9 - back)).toISOString().slice(0, 10);
    days.push(key in HISTORY ? `${key}: đỉnh ${Math.round(HISTORY[key])}%` :
                               `${key}: chưa có dữ liệu`);
  }
  return days;
}

// Each fact: where it shows, and what must be heard of it.
const FACTS = [
  ['the time of the last refresh', false, (heard) => {
     assert.ok(named(heard, '14:09').length >= 1);
   }],
  ['each provider\'s status dot, by its status', false, (heard) => {
     for (const name of ['Anthropic: All Systems Operational', 'OpenAI: minor']) {
       assert.equal(named(heard, name).length, 1, name);
       assert.notEqual(named(heard, name)[0][0], 'StaticText', `${name}: an object, not a text`);
     }
     assert.equal(named(heard, 'C').length + named(heard, 'X').length, 0, 'a bare letter');
   }],
  ['each day of the history map by its date and peak', true, (heard) => {
     const days = historyDays();
     assert.equal(days[0], '2026-11-10: đỉnh 13%');
     assert.equal(days.at(-1), '2026-12-09: đỉnh 85%');
     assert.deepEqual(
         heard.filter(([, name]) => /^\d{4}-\d\d-\d\d: /.test(name)).map(([, name]) => name), days);
   }],
  ['the export box with the space after its file name', true, (heard) => {
     const name = 'Xuất trạng thái ra ~/.velmora/status.json để nhúng status line';
     assert.deepEqual(named(heard, name).map(([role]) => role), ['checkbox']);
   }],
];

describe('a screen reader reads', () => {
  for (const [what, sheet, check] of FACTS) {
    test(what, async () => {
      const p = await openPopup({sheet});
      const heard = await screenReaderObjects(p.page);
      try {
        check(heard);
      } catch (err) {
        err.message += `\nheard: ${heard.map(([role, name]) => `${role} "${name}"`).join(' | ')}`;
        throw err;
      }
      await p.close();
    });
  }

  test('the dots still show their letters and tell their status under the pointer', async () => {
    const p = await openPopup({sheet: false});
    assert.deepEqual(
        await p.page.$$eval('.sdot', (ds) => ds.map((d) => [d.textContent, d.title])),
        [['C', 'Anthropic: All Systems Operational'], ['X', 'OpenAI: minor']]);
    await p.close();
  });
});
