import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {DEFAULT_SETTINGS, PACKAGE_VERSION, openPage, snapshot, useBrowserAndServer} from './harness.mjs';

// Wednesday 9 December 2026, 10:00 in the tests' time zone (UTC+7).
const NOW = new Date('2026-12-09T10:00:00+07:00');

const env = useBrowserAndServer();

const lastSaved = async (p) => (await p.calls('update_settings')).at(-1).args;

describe('settings sheet', () => {
  test('opened before the first snapshot it shows and sends the defaults', async () => {
    const p = await openPage(env.browser, env.server, '/', {answers: {get_state: {hold: true}}});
    const {page} = p;
    await page.click('#settings');
    assert.ok(await page.isVisible('.sheet'));
    assert.equal(await page.inputValue('#set-menubar'), 'full');
    assert.equal(await page.inputValue('#set-refresh'), '300');
    assert.ok(!(await page.isChecked('#autostart')));
    await page.selectOption('#set-refresh', '600');
    assert.deepEqual(await lastSaved(p), {settings: {...DEFAULT_SETTINGS, refresh_secs: 600}});
    await p.close();
  });

  test('every control change sends all seven settings as the controls show them', async () => {
    const stored = {
      menubar: 'compact',
      alerts: false,
      json_export: true,
      refresh_secs: 120,
      show_remaining: true,
      shortcut: false,
      floating: true,
    };
    const p = await openPage(env.browser, env.server, '/', {
      answers: {get_state: {value: snapshot({settings: stored})}},
    });
    const {page} = p;
    await page.click('#settings');
    const steps = [
      [() => page.selectOption('#set-menubar', 'full'), {menubar: 'full'}],
      [() => page.click('#set-remaining'), {show_remaining: false}],
      [() => page.click('#set-alerts'), {alerts: true}],
      [() => page.click('#set-shortcut'), {shortcut: true}],
      [() => page.click('#set-float'), {floating: false}],
      [() => page.click('#set-json'), {json_export: false}],
      [() => page.selectOption('#set-refresh', '600'), {refresh_secs: 600}],
    ];
    let expected = {...stored};
    for (const [act, change] of steps) {
      await act();
      expected = {...expected, ...change};
      const saved = await lastSaved(p);
      assert.deepEqual(saved, {settings: expected});
      assert.deepEqual(Object.keys(saved.settings), Object.keys(DEFAULT_SETTINGS));
    }
    assert.equal((await p.calls('update_settings')).length, steps.length);

    // A snapshot does not reset the controls: they keep the user's changes.
    await p.emit(snapshot({settings: stored}));
    assert.equal(await page.inputValue('#set-refresh'), '600');
    await p.close();
  });

  test('an unknown refresh period marks no choice and the next change sends 60', async () => {
    const settings = {...DEFAULT_SETTINGS, refresh_secs: 90};
    const p = await openPage(env.browser, env.server, '/', {
      answers: {get_state: {value: snapshot({settings})}},
    });
    await p.page.click('#settings');
    assert.equal(await p.page.inputValue('#set-refresh'), '60');
    await p.page.click('#set-alerts');
    assert.deepEqual(
        await lastSaved(p), {settings: {...settings, alerts: false, refresh_secs: 60}});
    await p.close();
  });

  test('the history map colours each of the last 30 days by its peak', async () => {
    const history = {
      '2026-12-09': 85,
      '2026-12-08': 0,
      '2026-12-07': 0.5,
      '2026-12-06': 1,
      '2026-12-05': 69,
      '2026-12-04': 70,
      '2026-12-03': 89.5,
      '2026-12-02': 90,
      '2026-11-10': 12,  // 29 days ago: the first cell
      '2026-11-09': 99,  // 30 days ago: not shown
    };
    const p = await openPage(env.browser, env.server, '/', {
      answers: {get_state: {value: snapshot()}, get_history: {value: history}},
      fixedTime: NOW,
    });
    const {page} = p;
    await page.click('#settings');
    await page.waitForSelector('#heatmap .hm');
    const cells = await page.$$eval('#heatmap .hm', (cs) => cs.map((c) => [c.className, c.title]));
    assert.equal(cells.length, 30);
    assert.deepEqual(cells[0], ['hm d1', '2026-11-10: đỉnh 12%']);
    assert.deepEqual(cells[1], ['hm none', '2026-11-11: chưa có dữ liệu']);
    assert.deepEqual(cells.slice(-8).reverse(), [
      ['hm d2', '2026-12-09: đỉnh 85%'],
      ['hm d0', '2026-12-08: đỉnh 0%'],
      ['hm d1', '2026-12-07: đỉnh 1%'],
      ['hm d1', '2026-12-06: đỉnh 1%'],
      ['hm d1', '2026-12-05: đỉnh 69%'],
      ['hm d2', '2026-12-04: đỉnh 70%'],
      ['hm d3', '2026-12-03: đỉnh 90%'],
      ['hm d3', '2026-12-02: đỉnh 90%'],
    ]);
    // The map is drawn once per opening, not at state events.
    await p.emit(snapshot());
    assert.equal((await p.calls('get_history')).length, 1);
    await page.click('#set-close');
    await page.click('#settings');
    await page.waitForSelector('#heatmap .hm');
    assert.equal((await p.calls('get_history')).length, 2);
    await p.close();
  });

  for (const answer of [{reject: 'không đọc được'}, {value: null}]) {
    test(`a history that cannot be had draws empty cells (${JSON.stringify(answer)})`, async () => {
      const p = await openPage(env.browser, env.server, '/', {
        answers: {get_state: {value: snapshot()}, get_history: answer},
      });
      await p.page.click('#settings');
      await p.page.waitForSelector('#heatmap .hm');
      const classes = await p.page.$$eval('#heatmap .hm', (cs) => cs.map((c) => c.className));
      assert.deepEqual(new Set(classes), new Set(['hm none']));
      assert.equal(classes.length, 30);
      await p.close();
    });
  }

  test('candidates are adopted, and a failure shows until the next snapshot', async () => {
    const candidates = [
      {provider: 'claude', source: 'file:/home/u/.claude/.credentials.json', email: 'a@x.vn'},
      {provider: 'codex', source: 'file:/home/u/.codex/auth.json', email: '<b>c</b>@x.vn'},
    ];
    const p = await openPage(env.browser, env.server, '/', {
      answers: {
        get_state: {value: snapshot({candidates})},
        add_candidate: {reject: 'Không đọc được thông tin đăng nhập của Codex.'},
      },
    });
    const {page} = p;
    await page.click('#settings');
    assert.deepEqual(
        await page.$$eval('#candidates button', (bs) => bs.map((b) => b.textContent)), [
          '＋ Thêm từ Claude Code: a@x.vn',
          '＋ Thêm Codex: <b>c</b>@x.vn',
        ]);
    assert.ok(await page.isHidden('#login-error'));
    await page.click('#candidates button >> nth=1');
    await page.waitForSelector('#login-error:not([hidden])');
    assert.equal(
        await page.textContent('#login-error'),
        'Không đọc được thông tin đăng nhập của Codex.',
    );
    assert.deepEqual(await p.calls('add_candidate'), [
      {name: 'add_candidate', args: {provider: 'codex', source: 'file:/home/u/.codex/auth.json'}},
    ]);
    await p.emit(snapshot({candidates}));
    assert.ok(await page.isHidden('#login-error'));
    await p.close();
  });

  test('login rows follow logging_in, and a login error shows as plain text', async () => {
    const p = await openPage(env.browser, env.server, '/', {
      answers: {get_state: {value: snapshot()}},
    });
    const {page} = p;
    await page.click('#settings');
    assert.ok(await page.isVisible('#login-idle'));
    assert.ok(await page.isHidden('#login-busy'));
    await page.click('#login');
    // The sheet stays built while hidden, so the rows follow the state there too.
    await page.click('#set-close');
    await p.emit(snapshot({logging_in: true}));
    await page.click('#settings');
    assert.ok(await page.isHidden('#login-idle'));
    assert.ok(await page.isVisible('#login-busy'));
    assert.equal(
        await page.textContent('#login-busy'),
        'Đã mở trình duyệt. Bấm “Authorize” rồi quay lại.Hủy',
    );
    await page.click('#cancel');
    await p.emit(snapshot({login_error: '<i>Đăng nhập thất bại</i>'}));
    assert.ok(await page.isVisible('#login-idle'));
    assert.equal(await page.textContent('#login-error'), '<i>Đăng nhập thất bại</i>');
    assert.deepEqual(
        (await p.calls()).map((c) => c.name).filter((n) => n.endsWith('_login')),
        ['start_login', 'cancel_login'],
    );
    await p.close();
  });

  test('launch at login follows the service, not the click', async () => {
    const p = await openPage(env.browser, env.server, '/', {
      answers: {get_state: {value: snapshot({autostart: false})}},
    });
    const {page} = p;
    await page.click('#settings');
    assert.ok(!(await page.isChecked('#autostart')));
    await page.click('#autostart');
    assert.deepEqual(await p.calls('set_autostart'), [
      {name: 'set_autostart', args: {enabled: true}},
    ]);
    assert.deepEqual(await p.calls('update_settings'), [], 'launch at login is not a setting');
    await p.emit(snapshot({autostart: false}));
    assert.ok(!(await page.isChecked('#autostart')), 'a refused switch puts the box back');
    await p.emit(snapshot({autostart: true}));
    assert.ok(await page.isChecked('#autostart'));
    await p.close();
  });

  test('update check, footer, and the three ways to close', async () => {
    const p = await openPage(env.browser, env.server, '/', {
      answers: {get_state: {value: snapshot()}, check_update: {hold: true}},
    });
    const {page} = p;
    await page.click('#settings');
    assert.equal(await page.textContent('.foot'), `Velmora ${PACKAGE_VERSION} · velmora.app`);
    await page.click('#check-update');
    assert.equal(await page.textContent('#check-update'), 'Đang kiểm tra…');
    await p.release('check_update', {value: null});
    await page.waitForFunction(
        () => document.getElementById('check-update').textContent === 'Kiểm tra cập nhật',
    );

    await page.click('#set-close');
    assert.ok(await page.isHidden('#settings-modal'));
    await page.click('#settings');
    await page.mouse.click(185, 20);  // the overlay above the sheet
    assert.ok(await page.isHidden('#settings-modal'));
    await page.click('#settings');
    await page.click('.sheet-head b');  // inside the sheet: stays open
    assert.ok(await page.isVisible('#settings-modal'));
    await page.keyboard.press('Escape');
    assert.ok(await page.isHidden('#settings-modal'));
    assert.deepEqual(await p.calls('hide_popup'), [], 'Escape closed the sheet only');
    await p.close();
  });

  // How the footer lies: its height, its line height, and how much of its text shows.
  const readFooter = (page) => page.$eval('.foot', (foot) => {
    const box = foot.getBoundingClientRect();
    const shown = (n) => {  // the right edge of the first n characters
      const range = document.createRange();
      range.setStart(foot.firstChild, 0);
      range.setEnd(foot.firstChild, n);
      return range.getBoundingClientRect().right;
    };
    const text = foot.textContent;
    return {
      text,
      height: box.height,
      lineHeight: parseFloat(getComputedStyle(foot).lineHeight),
      productFits: shown(text.indexOf(' · ')) <= box.right + 0.5,
      clipped: foot.scrollWidth > foot.clientWidth,
    };
  });

  for (const [version, product, clipped] of [
    [PACKAGE_VERSION, `Velmora ${PACKAGE_VERSION}`, false],
    ['12.34.56-beta.7', 'Velmora 12.34.56-beta.7', true],
    [undefined, 'Velmora', false],
  ]) {
    test(`the footer names the running version on one line (${version})`, async () => {
      const p = await openPage(env.browser, env.server, '/', {
        version,
        answers: {get_state: {value: snapshot()}, check_update: {hold: true}},
      });
      const {page} = p;
      await page.click('#settings');
      for (const button of ['Kiểm tra cập nhật', 'Đang kiểm tra…']) {
        if (button !== 'Kiểm tra cập nhật')
          await page.click('#check-update');
        assert.equal(await page.textContent('#check-update'), button);
        const foot = await readFooter(page);
        assert.equal(foot.text, `${product} · velmora.app`);
        assert.ok(foot.height <= Math.ceil(foot.lineHeight), `one line: ${JSON.stringify(foot)}`);
        assert.ok(foot.productFits, `the product and version show whole: ${JSON.stringify(foot)}`);
        if (button === 'Kiểm tra cập nhật')
          assert.equal(foot.clipped, clipped, `only a long version cuts the site name`);
      }
      await p.release('check_update', {value: null});
      await p.close();
    });
  }
});
