import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {account, openPage, row, snapshot, usage, useBrowserAndServer} from './harness.mjs';

// Wednesday 9 December 2026, 10:00 in the tests' time zone (UTC+7).
const NOW = new Date('2026-12-09T10:00:00+07:00');
const NOW_SECS = NOW.getTime() / 1000;

const env = useBrowserAndServer();

function withAccounts(accounts, overrides = {}) {
  return {answers: {get_state: {value: snapshot({accounts, ...overrides})}}};
}

// What a test needs to know about each gauge of the page.
function readGauges(page) {
  return page.$$eval(
      '.gauge-item',
      (items) => items.map((item) => {
        const fill = item.querySelector('.g-fill');
        const grad = item.querySelector('linearGradient');
        const pace = item.querySelector('.g-pace');
        return {
          classes: item.className,
          title: item.title,
          shown: item.querySelector('.g-val').textContent,
          dataTo: item.querySelector('.g-pct').getAttribute('data-to'),
          p: fill.style.getPropertyValue('--p'),
          stroke: fill.getAttribute('stroke'),
          gradId: grad.id,
          stops: [...grad.querySelectorAll('stop')].map((s) => s.getAttribute('stop-color')),
          warnmark: !!item.querySelector('.warnmark'),
          label: item.querySelector('.g-label').textContent,
          reset: item.querySelector('.g-reset')?.textContent ?? null,
          pace: pace && ['x1', 'y1', 'x2', 'y2'].map((a) => pace.getAttribute(a)),
        };
      }),
  );
}

describe('popup', () => {
  test('texts from the native side are shown literally and create no element', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">&"\'';
    const accounts = [
      account({
        id: 'a"b<c>|d',
        email: hostile,
        org_name: '<b>Org</b>',
        error: '<script>window.__pwned=2</script>',
        message: '<i>xin chào</i> & "bạn"',
        usage: usage([row('<svg onload="window.__pwned=3">', 10)], {
          gifts: [
            {
              id: 'g"1',
              label: '<u>Quà</u>',
              resets_left: 1,
              ends_at: null,
              usable: false,
              reason: '"><img src=y>',
            },
          ],
        }),
      }),
    ];
    const status = {
      claude: {indicator: 'major', description: '<img src=z>'},
      codex: {indicator: '', description: ''},
    };
    const p = await openPage(env.browser, env.server,
        '/',
        withAccounts(accounts, {status, update_version: '<img src=v>'}),
    );
    const {page} = p;
    assert.equal(
        await page.locator('#accounts img, #accounts script, #accounts u, #accounts i').count(), 0);
    assert.equal(
        await page.locator('#accounts .who b, #update-banner img, #status-dots img').count(), 0);
    assert.equal(await page.locator('#accounts svg').count(), 2);  // the gauge and the remove cross
    assert.equal(await page.textContent('.email'), hostile);
    assert.equal(await page.textContent('.who .muted'), '<b>Org</b>');
    assert.equal(await page.textContent('.card .error'), '<script>window.__pwned=2</script>');
    assert.equal(await page.textContent('.card .info'), '<i>xin chào</i> & "bạn"');
    assert.equal(await page.textContent('.gift .lbl'), '<u>Quà</u>');
    assert.equal(await page.getAttribute('.claim', 'title'), '"><img src=y>');
    assert.equal(await page.textContent('.g-label'), '<svg onload="window.__pwned=3">');
    assert.equal(await page.getAttribute('.sdot', 'title'), 'Anthropic: <img src=z>');
    assert.equal(await page.textContent('#update-banner b'), '<img src=v>');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // Attribute values round-trip: the id sent back is the id received.
    await page.click('.remove');
    assert.deepEqual(await p.calls('remove_account'), [
      {name: 'remove_account', args: {id: 'a"b<c>|d'}},
    ]);
    await p.close();
  });

  const LEVELS = [
    // percent, provider, shown used, shown remaining, level class, gradient, warn mark
    [69.4, 'claude', '69', '31', '', ['#f0a07e', '#c45a37'], false],
    [69.4, 'codex', '69', '31', '', ['#4fe0bd', '#0f9074'], false],
    [69.5, 'claude', '70', '30', 'lvl-warn', ['#f2c655', '#c7851a'], false],
    [89.5, 'codex', '90', '10', 'lvl-danger', ['#ff8f7c', '#d23b2c'], true],
    [90, 'claude', '90', '10', 'lvl-danger', ['#ff8f7c', '#d23b2c'], true],
    [120, 'claude', '120', '0', 'lvl-danger', ['#ff8f7c', '#d23b2c'], true],
  ];

  for (const showRemaining of [false, true]) {
    test(`gauge levels and numbers (show_remaining ${showRemaining})`, async () => {
      const accounts = LEVELS.map(
          ([pct, provider], i) =>
              account({id: `a${i}`, provider, usage: usage([row('Phiên 5 giờ', pct)])}),
      );
      const settings = {...snapshot().settings, show_remaining: showRemaining};
      const p = await openPage(env.browser, env.server, '/', withAccounts(accounts, {settings}));
      const gauges = await readGauges(p.page);
      LEVELS.forEach(([pct, provider, used, left, level, stops, mark], i) => {
        const g = gauges[i];
        const what = `${pct}% ${provider}`;
        const shown = showRemaining ? left : used;
        assert.equal(g.shown, shown, what);
        assert.equal(g.dataTo, shown, what);
        assert.equal(
            g.p, String(Math.min(Number(used), 100)), `${what}: the ring follows the used share`);
        assert.equal(g.classes.includes('lvl-warn'), level === 'lvl-warn', what);
        assert.equal(g.classes.includes('lvl-danger'), level === 'lvl-danger', what);
        assert.deepEqual(g.stops, stops, what);
        assert.equal(g.stroke, `url(#${g.gradId})`, what);
        assert.equal(g.warnmark, mark, what);
        assert.equal(g.label, showRemaining ? 'Phiên 5 giờ (còn)' : 'Phiên 5 giờ', what);
      });
      await p.close();
    });
  }

  test('gradient ids never repeat across renders', async () => {
    const accounts = [
      account({usage: usage([row('Phiên 5 giờ', 10), row('Tuần', 20), row('Tuần · Opus', 30)])}),
    ];
    const p = await openPage(env.browser, env.server, '/', withAccounts(accounts));
    const ids = [];
    for (let i = 0; i < 3; i++) {
      ids.push(...(await p.page.$$eval('linearGradient', (gs) => gs.map((g) => g.id))));
      await p.emit(snapshot({accounts}));
    }
    assert.equal(ids.length, 9);
    assert.equal(new Set(ids).size, 9);
    assert.ok(ids.every((id) => /^rg\d+$/.test(id)));
    await p.close();
  });

  test('the pace tick marks the elapsed window and turns red when usage runs ahead', async () => {
    // One hour left of a five-hour window: 80 % of it has passed.
    const resetsAt = NOW_SECS + 3600;
    const fiveHour = (pct) => row('Phiên 5 giờ', pct, {resets_at: resetsAt, window_secs: 18000});
    const accounts = [
      account({id: 'fast', provider: 'codex', usage: usage([fiveHour(85)])}),
      account({id: 'steady', provider: 'codex', usage: usage([fiveHour(82)])}),
      account({id: 'nowindow', usage: usage([row('monthly', 50, {resets_at: resetsAt})])}),
    ];
    const p = await openPage(env.browser, env.server, '/', {...withAccounts(accounts), fixedTime: NOW});
    const [fast, steady, noWindow] = await readGauges(p.page);

    assert.ok(fast.classes.includes('over-pace'));
    assert.equal(fast.title, 'Phiên 5 giờ · reset 11:00 hôm nay · nhịp 80% (đang đốt nhanh)');
    assert.ok(!steady.classes.includes('over-pace'));
    assert.equal(steady.title, 'Phiên 5 giờ · reset 11:00 hôm nay · nhịp 80%');
    // 80 % of the way round, clockwise from the top.
    const a = 0.8 * 2 * Math.PI - Math.PI / 2;
    const at = (r) => [(18 + r * Math.cos(a)).toFixed(2), (18 + r * Math.sin(a)).toFixed(2)];
    assert.deepEqual(fast.pace, [...at(11.6), ...at(18.6)]);
    const tickColours = await p.page.$$eval(
        '.g-pace',
        (ls) => ls.map((l) => getComputedStyle(l).stroke),
    );
    assert.notEqual(tickColours[0], tickColours[1], 'the over-pace tick has its own colour');
    assert.equal(noWindow.pace, null);
    assert.equal(noWindow.title, 'monthly · reset 11:00 hôm nay');
    await p.close();
  });

  test('countdowns and reset times at a fixed clock', async () => {
    const H = 3600;
    const cases = [
      // resets_at, countdown line, reset time in the title
      [NOW_SECS + 47 * H, '↻ 1 ngày', '09:00 T6 11/12'],
      [NOW_SECS + H + 5 * 60, '↻ 1h05', '11:05 hôm nay'],
      [NOW_SECS + 3 * H + 5 * 60, '↻ 3h05', '13:05 hôm nay'],
      [NOW_SECS + 46 * 60, '↻ 46 phút', '10:46 hôm nay'],
      [NOW_SECS + 30, '↻ 0 phút', '10:00 hôm nay'],
      [NOW_SECS - 10, '↻ sắp reset', '09:59 hôm nay'],
      ['2026-12-10T08:00:00+07:00', '↻ 22h00', '08:00 ngày mai'],
      ['2026-12-13T08:00:00+07:00', '↻ 3 ngày', '08:00 CN 13/12'],
      ['2026-12-09T04:05:00.123456+00:00', '↻ 1h05', '11:05 hôm nay'],
      [0, '↻ sắp reset', null],
      [null, null, null],
      ['không phải ngày', null, null],
    ];
    const accounts = cases.map(
        ([resetsAt], i) =>
            account({id: `a${i}`, usage: usage([row('Tuần', 10, {resets_at: resetsAt})])}),
    );
    const p = await openPage(env.browser, env.server, '/', {...withAccounts(accounts), fixedTime: NOW});
    const gauges = await readGauges(p.page);
    cases.forEach(([resetsAt, countdown, reset], i) => {
      assert.equal(gauges[i].reset, countdown, `countdown of ${resetsAt}`);
      assert.equal(
          gauges[i].title, reset ? `Tuần · reset ${reset}` : 'Tuần', `reset of ${resetsAt}`);
    });
    await p.close();
  });

  test('errors, messages, loading and notes', async () => {
    const accounts = [
      account({id: 'loading'}),
      account({
        id: 'limited',
        usage: usage([row('Phiên 5 giờ', 40)]),
        error: 'Claude đang giới hạn tần suất, thử lại sau.',
      }),
      account({id: 'broken', error: 'Phiên đăng nhập hết hạn.'}),
      account({id: 'claimed', usage: usage([]), message: 'Đã reset giới hạn.'}),
      account({
        id: 'codex',
        provider: 'codex',
        org_name: 'ChatGPT Plus',
        usage: usage(
            [row('Phiên 5 giờ', 5)],
            {note: '🎟️ Còn 2 lượt reset giới hạn tự động'}),
      }),
    ];
    const p = await openPage(env.browser, env.server, '/', withAccounts(accounts));
    const cards = await p.page.$$eval(
        '.card',
        (cs) =>
            cs.map((c) => ({
                     classes: c.className,
                     spinner: !!c.querySelector('.row .spin'),
                     gauges: c.querySelectorAll('.gauge-item').length,
                     info: [...c.querySelectorAll(':scope > .info')].map((e) => e.textContent),
                     error: [...c.querySelectorAll(':scope > .error')].map((e) => e.textContent),
                     note: c.querySelector(':scope > .note')?.textContent ?? null,
                     sub: c.querySelector('.who .muted').textContent,
                   })),
    );
    assert.equal(cards[0].spinner, true);
    assert.equal(cards[1].gauges, 1, 'an account with an error keeps its last usage');
    assert.deepEqual(cards[1].info, ['Claude đang giới hạn tần suất, thử lại sau.']);
    assert.deepEqual(cards[1].error, []);
    assert.equal(cards[2].spinner, false);
    assert.deepEqual(cards[2].error, ['Phiên đăng nhập hết hạn.']);
    assert.deepEqual(cards[3].info, ['Đã reset giới hạn.']);
    assert.equal(cards[3].gauges, 0);
    assert.equal(cards[4].note, '🎟️ Còn 2 lượt reset giới hạn tự động');
    assert.ok(cards[4].classes.includes('prov-codex'));
    assert.equal(cards[4].sub, 'theo Codex');
    assert.equal(cards[0].sub, 'Nhóm Lan');
    await p.close();
  });

  test('card badges and sub lines', async () => {
    const cases = [
      // provider, org_name, from_claude_code, plan badge, sub line
      ['codex', 'ChatGPT Pro', false, 'Pro', 'theo Codex'],
      ['codex', 'chatgpt   Plus ', false, 'Plus', 'theo Codex'],
      ['codex', 'Codex', false, null, 'theo Codex'],
      ['codex', 'ChatGPT', false, null, 'theo Codex'],
      ['codex', 'ChatGPT codex', false, null, 'theo Codex'],
      ['claude', 'Nhóm A', true, null, 'Nhóm A · theo Claude Code'],
      ['claude', '', true, null, 'theo Claude Code'],
      ['claude', 'Nhóm A', false, null, 'Nhóm A'],
    ];
    const accounts = cases.map(
        ([provider, org, fromCc], i) =>
            account({id: `a${i}`, provider, org_name: org, from_claude_code: fromCc}),
    );
    const p = await openPage(env.browser, env.server, '/', withAccounts(accounts));
    const cards = await p.page.$$eval(
        '.card',
        (cs) => cs.map((c) => ({
                         badge: c.querySelector('.badge:not(.plan)').textContent,
                         plan: c.querySelector('.badge.plan')?.textContent ?? null,
                         sub: c.querySelector('.who .muted').textContent,
                       })),
    );
    cases.forEach(([provider, org, , plan, sub], i) => {
      assert.equal(cards[i].badge, provider === 'codex' ? 'Codex' : 'Claude');
      assert.equal(cards[i].plan, plan, `plan of ${org}`);
      assert.equal(cards[i].sub, sub, `sub line of ${org}`);
    });
    await p.close();
  });

  test(
      'a claim is armed by the first click, sent by the second, and disarms after 5 s',
      async () => {
        const gift = (id, usable, reason = null) => ({
          id,
          label: 'Quà cuối năm',
          resets_left: 2,
          ends_at: '2026-12-31T23:59:59Z',
          usable,
          reason,
        });
        const accounts = [
          account({
            id: 'acc',
            usage: usage([row('Phiên 5 giờ', 95)], {
              gifts: [
                gift('g1', true), gift('g2', false, 'Chỉ dùng được khi đã chạm giới hạn'),
                gift('g3', false)
              ],
              juniper: true,
            }),
          }),
        ];
        const p = await openPage(env.browser, env.server, '/', {...withAccounts(accounts), clockTime: NOW});
        const {page} = p;
        await p.pauseClock(NOW.getTime() + 1000);
        const button = (key) => page.locator(`.claim[data-claim="${key}"]`);

        assert.equal(await page.textContent('.gift .sub'), 'Còn 2 lượt · hạn 01/01/2027');
        assert.equal(
            await button('acc|g1').getAttribute('title'), 'Quà dùng một lần, xóa giới hạn ngay');
        assert.equal(
            await button('acc|g2').getAttribute('title'), 'Chỉ dùng được khi đã chạm giới hạn');
        assert.equal(await button('acc|g3').getAttribute('title'), 'Chưa dùng được lúc này');
        assert.ok(await button('acc|g2').isDisabled());
        assert.equal(
            await page.locator('.gift').last().locator('.lbl').textContent(),
            'Lượt reset giới hạn miễn phí',
        );

        // Arm, then let the arming run out.
        await button('acc|g1').click();
        assert.equal(await button('acc|g1').textContent(), 'Dùng ngay?');
        assert.match(await button('acc|g1').getAttribute('class'), /\bconfirm\b/);
        await page.clock.runFor(4900);
        assert.equal(await button('acc|g1').textContent(), 'Dùng ngay?');
        await page.clock.runFor(200);
        assert.equal(await button('acc|g1').textContent(), 'Nhận');
        assert.doesNotMatch(await button('acc|g1').getAttribute('class'), /\bconfirm\b/);
        assert.deepEqual(await p.calls('claim_gift'), []);

        // Arm and confirm a gift, then the free reset.
        await button('acc|g1').click();
        await button('acc|g1').click();
        await button('acc|juniper').click();
        await button('acc|juniper').click();
        assert.deepEqual(await p.calls('claim_gift'), [
          {name: 'claim_gift', args: {id: 'acc', grantId: 'g1'}},
          {name: 'claim_gift', args: {id: 'acc', grantId: null}},
        ]);

        // A disabled button does nothing; a claim in flight shows "…" on every button.
        await button('acc|g2').click({force: true});
        assert.equal(await button('acc|g2').textContent(), 'Nhận');
        accounts[0].claiming = true;
        await p.emit(snapshot({accounts}));
        assert.deepEqual(
            await page.$$eval('.claim', (bs) => bs.map((b) => [b.textContent, b.disabled])), [
              ['…', true],
              ['…', true],
              ['…', true],
              ['…', true],
            ]);
        assert.equal((await p.calls('claim_gift')).length, 2);
        await p.close();
      });

  test('a gift row keeps its size through the claim cycle', async () => {
    // Second lines of several lengths, so that one of them would just fit beside a narrow button.
    const gifts = [2, 12, 345, 6789].map((left, i) => ({
      id: `g${i}`,
      label: 'Quà cuối năm',
      resets_left: left,
      ends_at: '2026-12-31T10:00:00Z',
      usable: true,
      reason: null,
    }));
    const accounts =
        [account({id: 'acc', usage: usage([row('Phiên 5 giờ', 40)], {gifts, juniper: true})})];
    const p = await openPage(env.browser, env.server, '/', withAccounts(accounts));
    const {page} = p;
    // Every row keeps its height; a row with a second line also keeps its button's width, so
    // that the line never rewraps. The free reset's one line is cut short instead.
    const sizes = () => page.$$eval('.gift', (rows) => rows.map((r) => {
      const button = r.querySelector('.claim').getBoundingClientRect();
      return {
        height: r.getBoundingClientRect().height,
        button: r.querySelector('.sub') ? button.width : null,
      };
    }));
    assert.equal(await page.textContent('.gift .sub'), 'Còn 2 lượt · hạn 31/12/2026');
    const before = await sizes();

    const stages = {};
    for (const key of await page.$$eval('.claim', (bs) => bs.map((b) => b.dataset.claim)))
      await page.click(`.claim[data-claim="${key}"]`);  // arms every row
    assert.deepEqual(
        await page.$$eval('.claim', (bs) => [...new Set(bs.map((b) => b.textContent))]),
        ['Dùng ngay?']);
    stages.armed = await sizes();
    accounts[0].claiming = true;
    await p.emit(snapshot({accounts}));
    assert.equal(await page.textContent('.claim'), '…');
    stages.claiming = await sizes();
    accounts[0].claiming = false;
    accounts[0].message = 'Đã dùng quà: giới hạn đã được reset.';
    await p.emit(snapshot({accounts}));
    stages.result = await sizes();
    for (const [stage, after] of Object.entries(stages))
      assert.deepEqual(after, before, `sizes ${stage}`);
    await p.close();
  });

  test('a state event before the get_state answer is replaced by that answer', async () => {
    const early = snapshot({accounts: [account({email: 'som@example.com'})]});
    const late = snapshot({accounts: [account({email: 'muon@example.com'})]});
    const p = await openPage(env.browser, env.server, '/', {answers: {get_state: {hold: true}}});
    assert.equal(await p.page.locator('.card').count(), 0, 'nothing before the first snapshot');
    assert.equal(await p.page.locator('.sdot').count(), 0);
    assert.equal(await p.page.textContent('#updated'), '');
    await p.emit(early);
    assert.equal(await p.page.textContent('.email'), 'som@example.com');
    await p.release('get_state', {value: late});
    await p.page.waitForFunction(
        () => document.querySelector('.email')?.textContent === 'muon@example.com');
    assert.deepEqual(
        (await p.calls()).map((c) => c.name),
        ['get_state'],
    );
    await p.close();
  });

  test('header: status dots, update time, buttons and Escape', async () => {
    const status = {
      claude: {indicator: 'none', description: 'All Systems Operational'},
      codex: {indicator: 'maintenance', description: ''},
    };
    const lastUpdate = Math.floor(new Date('2026-12-09T09:41:30+07:00').getTime() / 1000);
    const p =
        await openPage(env.browser, env.server, '/', withAccounts([], {status, last_update: lastUpdate}));
    const {page} = p;
    assert.deepEqual(
        await page.$$eval('.sdot', (ds) => ds.map((d) => [d.className, d.textContent, d.title])),
        [
          ['sdot ok', 'C', 'Anthropic: All Systems Operational'],
          ['sdot warn', 'X', 'OpenAI: maintenance'],
        ],
    );
    assert.equal(await page.textContent('#updated'), '09:41');
    assert.equal(await page.locator('#accounts > .empty').count(), 1);
    assert.equal(await page.locator('#accounts > *').count(), 1);
    assert.ok(await page.isHidden('#update-banner'));

    for (const [indicator, cls] of [
             ['unknown', 'unknown'],
             ['minor', 'warn'],
             ['major', 'bad'],
             ['critical', 'bad'],
    ]) {
      await p.emit(
          snapshot({status: {claude: {indicator, description: 'x'}, codex: status.codex}}));
      assert.equal(await page.getAttribute('.sdot', 'class'), `sdot ${cls}`, indicator);
    }

    await page.click('#refresh');
    await page.click('#guide');
    await page.keyboard.press('Escape');
    await page.click('#quit');
    assert.deepEqual(
        (await p.calls()).map((c) => c.name),
        ['get_state', 'refresh', 'open_guide', 'hide_popup', 'quit_app'],
    );
    await p.close();
  });

  test('update banner installs and shows a failure in the settings sheet', async () => {
    const p = await openPage(env.browser, env.server, '/', {
      answers: {
        get_state: {value: snapshot({update_version: '1.0.3'})},
        install_update: {reject: 'Không có bản cập nhật mới.'},
      },
    });
    const {page} = p;
    assert.equal(await page.textContent('#update-banner span'), 'Đã có bản mới 1.0.3');
    await p.answer('install_update', {hold: true});
    await page.click('[data-install]');
    assert.equal(await page.textContent('[data-install]'), 'Đang cập nhật…');
    assert.ok(await page.isDisabled('[data-install]'));
    await p.release('install_update', {reject: 'Không có bản cập nhật mới.'});
    await page.waitForFunction(() => !document.querySelector('[data-install]').disabled);
    assert.equal(await page.textContent('[data-install]'), 'Cập nhật & khởi động lại');

    await page.click('#settings');
    assert.equal(await page.textContent('#login-error'), 'Không có bản cập nhật mới.');
    assert.ok(await page.isVisible('#login-error'));
    await p.emit(snapshot({update_version: '1.0.3'}));
    assert.ok(await page.isHidden('#login-error'), 'the next snapshot replaces the text');
    assert.deepEqual((await p.calls('install_update')).length, 1);
    await p.close();
  });

  test('a running install keeps its button disabled through every snapshot', async () => {
    const p = await openPage(env.browser, env.server, '/', {
      answers: {
        get_state: {value: snapshot({update_version: '1.0.3'})},
        install_update: {hold: true},
      },
    });
    const {page} = p;
    const button = () => page.$eval('[data-install]', (b) => [b.textContent, b.disabled]);
    await page.click('[data-install]');
    for (const update_version of ['1.0.3', null, '1.0.4']) {
      await p.emit(snapshot({update_version, last_update: 1}));
      if (update_version)
        assert.deepEqual(await button(), ['Đang cập nhật…', true], `after ${update_version}`);
    }
    await page.click('[data-install]', {force: true});
    await page.focus('[data-install]');
    await page.keyboard.press('Enter');
    assert.equal((await p.calls('install_update')).length, 1);

    // Once the install has failed, the button offers it again.
    await p.release('install_update', {reject: 'Chữ ký không hợp lệ.'});
    await page.waitForFunction(() => !document.querySelector('[data-install]').disabled);
    await p.emit(snapshot({update_version: '1.0.4'}));
    assert.deepEqual(await button(), ['Cập nhật & khởi động lại', false]);
    await p.close();
  });

  test('numbers count up from 0 to their final value', async () => {
    const accounts = [account({usage: usage([row('Phiên 5 giờ', 64), row('Tuần', 0)])})];
    const p = await openPage(env.browser, env.server, '/', {
      ...withAccounts(accounts),
      motion: 'animate',
      clockTime: NOW,
    });
    const {page} = p;
    await p.pauseClock(NOW.getTime() + 1000);
    await p.emit(snapshot({accounts}));
    const values = () => page.$$eval('.g-val', (vs) => vs.map((v) => v.textContent));
    assert.deepEqual(await values(), ['0', '0']);
    await page.clock.runFor(2000);
    assert.deepEqual(await values(), ['64', '0']);
    await p.close();
  });

  test('the glow of a danger ring breathes from 2 px to 5 px and back every 2.4 s', async () => {
    const accounts = [account({usage: usage([row('Phiên 5 giờ', 95), row('Tuần', 50)])})];
    const p = await openPage(env.browser, env.server, '/', {
      ...withAccounts(accounts),
      motion: 'animate',
      clockTime: NOW,
    });
    const {page} = p;
    await p.pauseClock(NOW.getTime() + 1000);
    await p.emit(snapshot({accounts}));
    const glows = () => page.$$eval('.g-fill', (fills) => fills.map((f) => f.style.filter));
    const seen = [];
    for (let t = 0; t <= 1100 + 2400; t += 100) {
      seen.push(await glows());
      await page.clock.runFor(100);
    }
    // Until 1.1 s after the sweep began, and at each period's end, the style sheet's own glow.
    assert.deepEqual(seen[10], ['', '']);
    assert.deepEqual(seen.at(-1), ['', '']);
    const danger = seen.map(([d]) => d);
    const peak = 'drop-shadow(0 0 5.00px color-mix(in srgb, var(--ring) 85.0%, transparent))';
    assert.ok(danger.includes(peak), danger.join(' | '));
    const radii = danger.map((d) => (d ? parseFloat(d.match(/ ([\d.]+)px /)[1]) : 2));
    const top = radii.indexOf(5);
    assert.ok(top > 15 && top < 30, `peak at ${top * 100} ms`);
    radii.slice(0, top).forEach((r, i) => assert.ok(r <= radii[i + 1], 'rises'));
    radii.slice(top, -1).forEach((r, i) => assert.ok(r >= radii[top + i + 1], 'falls'));
    assert.ok(seen.every(([, calm]) => calm === ''), 'a ring below 90 % keeps its glow');
    await p.close();
  });

  test('a hidden page keeps the latest state and draws it when it is seen again', async () => {
    const first = [account({email: 'truoc@example.com', usage: usage([row('Tuần', 20)])})];
    const later = [account({email: 'sau@example.com', usage: usage([row('Tuần', 95)])})];
    const p = await openPage(env.browser, env.server, '/', withAccounts(first));
    const {page} = p;
    const email = () => page.textContent('.email');
    assert.equal(await email(), 'truoc@example.com');
    const setHidden = (hidden) => page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', {configurable: true, get: () => h});
      Object.defineProperty(
          document, 'visibilityState', {configurable: true, get: () => (h ? 'hidden' : 'visible')});
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    await setHidden(true);
    await p.emit(snapshot({accounts: later}));
    assert.equal(await email(), 'truoc@example.com', 'nothing drawn while hidden');
    await setHidden(false);
    assert.equal(await email(), 'sau@example.com');
    assert.deepEqual((await readGauges(page)).map((g) => g.shown), ['95']);
    await p.close();
  });

  // A render lays the new markup over the shown nodes; what it leaves must be what a first
  // render of the same snapshot draws.
  const LIST_STEPS = [
    ['an account is added', [['a', 20]], [['a', 20], ['b', 95]]],
    ['an account is removed', [['a', 20], ['b', 95]], [['b', 95]]],
    ['accounts swap places', [['a', 20], ['b', 95]], [['b', 95], ['a', 20]]],
    ['usage arrives', [['a', null]], [['a', 75]]],
    ['usage gives way to an error', [['a', 75]], [['a', 'err']]],
    ['the last account goes', [['a', 75]], []],
    ['the first account comes', [], [['a', 75]]],
  ];
  const listAccounts = (specs) => specs.map(([id, value]) => {
    if (value === 'err')
      return account({id, email: `${id}@example.com`, error: 'Hết phiên đăng nhập'});
    const rows = value === null ? null : usage([row('Phiên 5 giờ', value), row('Tuần', value / 2)]);
    return account({id, email: `${id}@example.com`, usage: rows});
  });
  const listMarkup = (page) => page.$eval(
      '#accounts', (list) => list.innerHTML.replace(/rg\d+/g, 'rg#'));

  for (const [what, before, after] of LIST_STEPS) {
    test(`a render over a shown list draws what a first render draws: ${what}`, async () => {
      const p = await openPage(env.browser, env.server, '/', withAccounts(listAccounts(before)));
      await p.emit(snapshot({accounts: listAccounts(after)}));
      const fresh = await openPage(env.browser, env.server, '/', withAccounts(listAccounts(after)));
      await fresh.page.waitForSelector('#accounts > *');
      assert.equal(await listMarkup(p.page), await listMarkup(fresh.page));
      await fresh.close();
      await p.close();
    });
  }

  // The same for the header and the update banner.
  const STATUS = {
    claude: {indicator: 'none', description: 'All Systems Operational'},
    codex: {indicator: 'major', description: 'Partial outage'},
  };
  const NO_STATUS = snapshot().status;
  const HEADER_STEPS = [
    ['an update appears', {}, {update_version: '1.0.3'}],
    ['the update goes away', {update_version: '1.0.3'}, {}],
    ['a newer update replaces it', {update_version: '1.0.3'}, {update_version: '1.0.4'}],
    ['the status dots come', {}, {status: STATUS}],
    ['the status dots go', {status: STATUS}, {status: NO_STATUS}],
    ['the refresh time goes', {last_update: NOW_SECS}, {last_update: null}],
  ];
  const headerMarkup = (page) => page.evaluate(
      () => ['status-dots', 'updated', 'update-banner']
                .map((id) => document.getElementById(id).outerHTML)
                .join('\n'));
  for (const [what, before, after] of HEADER_STEPS) {
    test(`a render over a shown header draws what a first render draws: ${what}`, async () => {
      const p = await openPage(env.browser, env.server, '/', withAccounts([], before));
      await p.page.waitForSelector('#accounts > *');
      await p.emit(snapshot(after));
      const fresh = await openPage(env.browser, env.server, '/', withAccounts([], after));
      await fresh.page.waitForSelector('#accounts > *');
      assert.equal(await headerMarkup(p.page), await headerMarkup(fresh.page));
      await fresh.close();
      await p.close();
    });
  }

  test('a render keeps the shown nodes and starts their entry animations again', async () => {
    const accounts = [account({usage: usage([row('Phiên 5 giờ', 40), row('Tuần', 95)])})];
    const p = await openPage(env.browser, env.server, '/', {
      ...withAccounts(accounts),
      motion: 'animate',
    });
    const {page} = p;
    await page.waitForSelector('.card');
    await page.evaluate(() => {
      window.shownCard = document.querySelector('.card');
    });
    const entries = () => page.evaluate(() => document.getAnimations()
        .filter((a) => a.animationName)
        .map((a) => ({name: a.animationName, state: a.playState, at: a.currentTime})));
    const names = (list) => list.map((e) => e.name).sort();
    await page.waitForFunction(
        () => document.getAnimations().every((a) => a.playState === 'finished'));
    const first = await entries();
    assert.deepEqual(names(first), ['fadein', 'fadein', 'rise', 'sweep', 'sweep']);

    await p.emit(snapshot({accounts}));
    assert.ok(await page.evaluate(() => document.querySelector('.card') === window.shownCard));
    const again = await entries();
    assert.deepEqual(names(again), names(first));
    for (const entry of again) {
      assert.equal(entry.state, 'running', entry.name);
      assert.ok(entry.at < 300, `${entry.name} at ${entry.at} ms`);
    }
    await p.close();
  });
});
