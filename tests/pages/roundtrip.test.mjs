// What the pages send back to the native side is exactly what they were given, and numbers of
// any size are written out in digits.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {account, openPage, row, snapshot, usage, useBrowserAndServer} from './harness.mjs';

const env = useBrowserAndServer();

// Ids as providers and files may hold them: the HTML parser would turn the first three into LF.
const IDS = ['a\rb', 'c\r\nd', '\r', 'e\nf', 'g\th', 'i"<&>\'j', ' k ', 'lạ 漢 😀'];

describe('ids round-trip through the page', () => {
  for (const id of IDS) {
    test(`account ${JSON.stringify(id)} is removed and its gift claimed by its own id`, async () => {
      const grantId = `grant ${id}`;
      const gifts = [{id: grantId, label: 'Quà', resets_left: 1, ends_at: null, usable: true}];
      const accounts = [account({id, usage: usage([row('Phiên 5 giờ', 10)], {gifts, juniper: true})})];
      const p = await openPage(env.browser, env.server, '/', {
        answers: {get_state: {value: snapshot({accounts})}},
      });
      const {page} = p;
      await page.click('.remove');
      assert.deepEqual(await p.calls('remove_account'), [{name: 'remove_account', args: {id}}]);

      for (const nth of [0, 1]) {  // the gift, then the free reset
        await page.click(`.claim >> nth=${nth}`);
        await page.click(`.claim >> nth=${nth}`);
      }
      assert.deepEqual(await p.calls('claim_gift'), [
        {name: 'claim_gift', args: {id, grantId}},
        {name: 'claim_gift', args: {id, grantId: null}},
      ]);
      await p.close();
    });
  }

  test('a candidate is adopted by its own source', async () => {
    const candidates = IDS.map((id) => ({provider: 'codex', source: `file:${id}`, email: 'a@x.vn'}));
    const p = await openPage(env.browser, env.server, '/', {
      answers: {get_state: {value: snapshot({candidates})}},
    });
    await p.page.click('#settings');
    for (let i = 0; i < IDS.length; ++i)
      await p.page.click(`#candidates button >> nth=${i}`);
    assert.deepEqual(
        (await p.calls('add_candidate')).map((c) => c.args),
        candidates.map((c) => ({provider: c.provider, source: c.source})));
    await p.close();
  });
});

// A percentage as the tray and status.json write it: rounded, then every digit.
const LARGE = [
  [1e21, '1000000000000000000000'],
  [1.5e21, '1500000000000000000000'],
  [123456789012345680000, '123456789012345683968'],
  [2 ** 53 + 2, '9007199254740994'],
  [1e300, BigInt(1e300).toString()],
];

describe('large percentages are written in digits', () => {
  for (const motion of ['reduce', 'animate']) {
    test(`popup gauges, with motion ${motion}`, async () => {
      const accounts = LARGE.map(([pct], i) => account({id: `a${i}`, usage: usage([row('Tuần', pct)])}));
      const p = await openPage(env.browser, env.server, '/', {
        answers: {get_state: {value: snapshot({accounts})}},
        motion,
      });
      const expected = LARGE.map(([, text]) => text);
      const read = () => p.page.$$eval('.g-val', (vs) => vs.map((v) => v.textContent));
      await p.page.waitForFunction(
          (want) => [...document.querySelectorAll('.g-val')].every((v, i) => v.textContent === want[i]),
          expected);
      assert.deepEqual(await read(), expected);
      assert.deepEqual(
          await p.page.$$eval('.g-pct', (vs) => vs.map((v) => v.getAttribute('data-to'))), expected);
      await p.close();
    });
  }

  test('floating widget rings and weekly lines', async () => {
    const accounts = LARGE.map(
        ([pct], i) => account({id: `a${i}`, usage: usage([row('Phiên 5 giờ', pct), row('Tuần', pct)])}));
    const p = await openPage(env.browser, env.server, '/float.html', {
      answers: {get_state: {value: snapshot({accounts})}},
      viewport: {width: 2000, height: 120},
    });
    const expected = LARGE.map(([, text]) => text);
    await p.page.waitForSelector('.fval');
    assert.deepEqual(await p.page.$$eval('.fval', (vs) => vs.map((v) => v.textContent)), expected);
    assert.deepEqual(
        await p.page.$$eval('.wk', (vs) => vs.map((v) => v.textContent)),
        expected.map((t) => `Tuần ${t}%`));
    await p.close();
  });

  test('the history map titles', async () => {
    const key = '2026-12-09';  // today in the pages' time zone (UTC+7)
    const p = await openPage(env.browser, env.server, '/', {
      answers: {get_state: {value: snapshot()}, get_history: {value: {[key]: 1e21}}},
      fixedTime: new Date('2026-12-09T10:00:00+07:00'),
    });
    await p.page.click('#settings');
    await p.page.waitForSelector('#heatmap .hm');
    assert.equal(
        await p.page.getAttribute('#heatmap .hm >> nth=29', 'title'),
        `${key}: đỉnh 1000000000000000000000%`);
    await p.close();
  });
});
