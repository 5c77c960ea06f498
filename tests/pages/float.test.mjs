import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {account, openPage, row, snapshot, usage, useBrowserAndServer} from './harness.mjs';

const WIDGET = {
  width: 250,
  height: 120
};

const env = useBrowserAndServer();

function readCells(page) {
  return page.$$eval(
      '#f .cell',
      (cells) => cells.map((c) => {
        const arc = c.querySelector('.arc');
        const grad = c.querySelector('linearGradient');
        return {
          i: c.style.getPropertyValue('--i'),
          num: c.querySelector('.fval').textContent,
          dataTo: c.querySelector('.fval').getAttribute('data-to'),
          offset: arc.style.strokeDashoffset,
          glow: arc.style.filter,
          gradId: grad.id,
          stroke: arc.getAttribute('stroke'),
          stops: [...grad.querySelectorAll('stop')].map((s) => s.style.stopColor),
          name: c.querySelector('.cap').textContent,
          dot: c.querySelector('.pdot').style.background,
          weekly: c.querySelector('.wk')?.textContent ?? null,
        };
      }),
  );
}

describe('floating widget', () => {
  test('one ring per account with usage: level, arc, caption and weekly line', async () => {
    const accounts = [
      account({
        email: 'abcdefghijklmnopqrstuvwx@example.com',
        usage: usage([row('Phiên 5 giờ', 69.5), row('Tuần', 12.4), row('Tuần · Opus', 80)]),
      }),
      account({id: 'waiting', email: 'cho@example.com'}),
      account({
        provider: 'codex',
        email: 'khongcoachong-dau',
        usage: usage([row('Phiên 5 giờ', 90)]),
      }),
      account({
        email: '<b>x</b>@example.com',
        usage: usage([row('Phiên 5 giờ', 130), row('Tuần · Opus', 40)]),
      }),
      account({provider: 'codex', email: null, usage: {session_percent: 3}}),
    ];
    const p = await openPage(env.browser, env.server, '/float.html', {
      answers: {get_state: {value: snapshot({accounts})}},
      viewport: WIDGET,
    });
    const cells = await readCells(p.page);
    assert.equal(cells.length, 4, 'the account without usage is left out');
    assert.deepEqual(
        cells.map((c) => c.i),
        ['0', '1', '2', '3'],
    );

    assert.equal(cells[0].num, '70');
    assert.deepEqual(cells[0].stops, ['var(--w1)', 'var(--w2)']);
    assert.equal(cells[0].offset, '30');
    assert.match(cells[0].glow, /rgba\(199, ?133, ?26, ?0?\.5\)/);
    assert.equal(cells[0].name, 'abcdefghij');
    assert.equal(cells[0].weekly, 'Tuần 12%');

    assert.equal(cells[1].num, '90');
    assert.deepEqual(cells[1].stops, ['var(--d1)', 'var(--d2)'], 'danger whatever the provider');
    assert.equal(cells[1].name, 'khongcoach');
    assert.equal(cells[1].weekly, null);
    assert.match(cells[1].dot, /rgb\(31, 180, 150\)/);

    assert.equal(cells[2].num, '130');
    assert.equal(cells[2].offset, '0', 'the arc is full');
    assert.equal(cells[2].name, '<b>x</b>');
    assert.equal(cells[2].weekly, null, 'a model-scoped weekly row is not the weekly line');
    assert.equal(await p.page.locator('#f b').count(), 0);

    assert.equal(cells[3].num, '3');
    assert.deepEqual(cells[3].stops, ['var(--x1)', 'var(--x2)']);
    assert.equal(cells[3].name, '');
    assert.equal(cells[3].weekly, null, 'missing rows count as none');

    for (const c of cells) {
      assert.match(c.gradId, /^fg\d+$/);
      assert.equal(c.stroke, `url(#${c.gradId})`);
    }
    await p.close();
  });

  test(
      'gradient ids never repeat across renders, and later snapshots replace earlier ones',
      async () => {
        const accounts = [account({usage: usage([row('Phiên 5 giờ', 10)])})];
        const p = await openPage(env.browser, env.server, '/float.html', {
          answers: {get_state: {hold: true}},
          viewport: WIDGET,
        });
        assert.equal(await p.page.innerHTML('#f'), '', 'nothing before the first snapshot');
        await p.emit(snapshot({accounts}));
        await p.release('get_state', {value: snapshot({accounts: [...accounts, ...accounts]})});
        await p.page.waitForFunction(() => document.querySelectorAll('#f .cell').length === 2);
        await p.emit(snapshot({accounts}));
        const ids = [];
        for (let i = 0; i < 3; i++) {
          ids.push(...(await p.page.$$eval('#f linearGradient', (gs) => gs.map((g) => g.id))));
          await p.emit(snapshot({accounts}));
        }
        assert.equal(new Set(ids).size, ids.length);
        assert.deepEqual(
            (await p.calls()).map((c) => c.name),
            ['get_state'],
            'the widget sends nothing but get_state',
        );
        await p.close();
      });

  for (const [what, payload] of [
           ['no account has usage', snapshot({accounts: [account()]})],
           ['the snapshot has no accounts', {}],
           ['the snapshot is null', null],
  ]) {
    test(`shows Velmora alone when ${what}`, async () => {
      const p = await openPage(env.browser, env.server, '/float.html', {
        answers: {get_state: {reject: 'boom'}},
        viewport: WIDGET,
      });
      assert.equal(await p.page.innerHTML('#f'), '', 'a rejected load leaves it empty');
      await p.emit(payload);
      assert.equal(await p.page.innerHTML('#f'), '<div class="fmsg">Velmora</div>');
      await p.close();
    });
  }

  test('the container, and only the container, is the drag region', async () => {
    const accounts = [account({usage: usage([row('Phiên 5 giờ', 10)])})];
    const p = await openPage(env.browser, env.server, '/float.html', {
      answers: {get_state: {value: snapshot({accounts})}},
      viewport: WIDGET,
    });
    const marked = await p.page.$$eval('[data-velmora-drag-region]', (els) => els.map((e) => e.id));
    assert.deepEqual(marked, ['f']);
    assert.equal(await p.page.getAttribute('#f', 'class'), 'wrap');
    // A press between the cells lands on the container itself; one on a ring does not.
    const target = (x, y) =>
        p.page.evaluate(([x, y]) => document.elementFromPoint(x, y).id || null, [x, y]);
    assert.equal(await target(10, 60), 'f');
    const ring = await p.page.locator('.ringwrap').boundingBox();
    assert.equal(await target(ring.x + ring.width / 2, ring.y + ring.height / 2), null);
    await p.close();
  });

  test('numbers count up with staggered starts', async () => {
    const accounts = [1, 2, 3].map((n) => account({usage: usage([row('Phiên 5 giờ', n * 20)])}));
    const start = new Date('2026-12-09T10:00:00+07:00');
    const p = await openPage(env.browser, env.server, '/float.html', {
      answers: {get_state: {value: snapshot({accounts})}},
      viewport: WIDGET,
      motion: 'animate',
      clockTime: start,
    });
    const {page} = p;
    await p.pauseClock(start.getTime() + 1000);
    await p.emit(snapshot({accounts}));
    const values = () => page.$$eval('.fval', (vs) => vs.map((v) => v.textContent));
    assert.deepEqual(await values(), ['0', '0', '0']);
    await page.clock.runFor(2000);
    assert.deepEqual(await values(), ['20', '40', '60']);
    await p.close();
  });

  // A render lays the new markup over the shown cells; what it leaves must be what a first
  // render of the same snapshot draws.
  const cellAccounts = (percents) => percents.map(
      (pct, n) => account({id: `a${n}`, email: `a${n}@example.com`, usage: usage([row('Tuần', pct)])}));
  for (const [what, before, after] of [
         ['a cell is added', [20], [20, 95]],
         ['a cell is removed', [20, 95], [95]],
         ['levels change', [20, 75], [95, 10]],
         ['the last cell goes', [20], []],
         ['the first cell comes', [], [75]],
  ]) {
    test(`a render over shown cells draws what a first render draws: ${what}`, async () => {
      const markup = (page) => page.$eval('#f', (f) => f.innerHTML.replace(/fg\d+/g, 'fg#'));
      const p = await openPage(env.browser, env.server, '/float.html', {
        answers: {get_state: {value: snapshot({accounts: cellAccounts(before)})}},
        viewport: WIDGET,
      });
      await p.page.waitForSelector('#f > *');
      await p.emit(snapshot({accounts: cellAccounts(after)}));
      const fresh = await openPage(env.browser, env.server, '/float.html', {
        answers: {get_state: {value: snapshot({accounts: cellAccounts(after)})}},
        viewport: WIDGET,
      });
      await fresh.page.waitForSelector('#f > *');
      assert.equal(await markup(p.page), await markup(fresh.page));
      await fresh.close();
      await p.close();
    });
  }

  test('a render keeps the shown cells, starts their entries again and counts to its own numbers',
       async () => {
         const start = new Date('2026-12-09T10:00:00+07:00');
         const p = await openPage(env.browser, env.server, '/float.html', {
           answers: {get_state: {value: snapshot({accounts: cellAccounts([20])})}},
           viewport: WIDGET,
           motion: 'animate',
           clockTime: start,
         });
         const {page} = p;
         await p.pauseClock(start.getTime() + 1000);
         await page.evaluate(() => {
           window.shownCell = document.querySelector('.cell');
         });
         await p.emit(snapshot({accounts: cellAccounts([20])}));
         await page.clock.runFor(300);
         await p.emit(snapshot({accounts: cellAccounts([80])}));
         assert.ok(await page.evaluate(() => document.querySelector('.cell') === window.shownCell));
         const entries = await page.evaluate(() => document.getAnimations().map((a) => ({
           name: a.animationName,
           state: a.playState,
           at: a.currentTime,
         })));
         assert.deepEqual(entries.map((e) => e.name).sort(), ['cellin', 'sweep']);
         for (const entry of entries) {
           assert.equal(entry.state, 'running', entry.name);
           assert.ok(entry.at < 300, `${entry.name} at ${entry.at} ms`);
         }
         const values = () => page.$$eval('.fval', (vs) => vs.map((v) => v.textContent));
         assert.deepEqual(await values(), ['0']);
         await page.clock.runFor(2000);
         assert.deepEqual(await values(), ['80']);
         await p.close();
       });
});
