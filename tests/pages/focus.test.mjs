// Keys and clicks act only on what the user chose: the settings sheet holds the keyboard while
// it is open, and a focused or pressed control keeps standing for its own item across renders.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {account, openPage, row, snapshot, usage, useBrowserAndServer} from './harness.mjs';

const env = useBrowserAndServer();

const accountsOf = (...ids) =>
    ids.map((id) => account({id, email: `${id}@example.com`, usage: usage([row('Tuần', 20)])}));

// What holds the focus: the page itself, or a control named by what it acts on.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body)
      return 'page';
    for (const name of ['data-remove', 'data-claim', 'data-source'])
      if (el.hasAttribute(name))
        return `${name}=${el.getAttribute(name)}`;
    return el.id ? `#${el.id}` : el.className ? `.${el.className.split(' ')[0]}` : el.tagName;
  });
}

// The names of the objects Chromium gives screen readers.
async function screenReaderNames(page) {
  const session = await page.context().newCDPSession(page);
  const {nodes} = await session.send('Accessibility.getFullAXTree');
  await session.detach();
  return nodes.filter((n) => !n.ignored && n.name && n.name.value).map((n) => n.name.value);
}

const inSheet = (page) =>
    page.evaluate(() => document.querySelector('.sheet').contains(document.activeElement));

describe('focus follows its item', () => {
  // Each way a key reaches a1's remove button before the core publishes [a2, a3].
  const PRESSES = [
    ['Enter after Tab', async (page) => {
       for (let i = 0; i < 20 && await focused(page) !== 'data-remove=a1'; i++)
         await page.keyboard.press('Tab');
       await page.keyboard.press('Enter');
     }, 'Enter'],
    ['a click, then Space', (page) => page.click('[data-remove="a1"]'), 'Space'],
  ];
  for (const [what, first, next] of PRESSES) {
    test(`${what} on a1's ×, a publish of [a2, a3], then ${next}: only a1 goes`, async () => {
      const p = await openPage(env.browser, env.server, '/', {
        answers: {get_state: {value: snapshot({accounts: accountsOf('a1', 'a2', 'a3')})}},
      });
      const {page} = p;
      await page.waitForSelector('.card');
      await first(page);
      assert.deepEqual(await p.calls('remove_account'), [{name: 'remove_account', args: {id: 'a1'}}]);
      await p.emit(snapshot({accounts: accountsOf('a2', 'a3')}));
      assert.equal(await focused(page), 'page', 'the focus left with its item');
      await page.keyboard.press(next);
      await page.keyboard.press(next);
      assert.equal((await p.calls('remove_account')).length, 1);
      assert.deepEqual(await page.$$eval('.email', (es) => es.map((e) => e.textContent)),
          ['a2@example.com', 'a3@example.com']);
      await p.close();
    });
  }

  test('a focused control keeps its item when items move around it', async () => {
    const p = await openPage(env.browser, env.server, '/', {
      answers: {get_state: {value: snapshot({accounts: accountsOf('a1', 'a2')})}},
    });
    const {page} = p;
    await page.waitForSelector('.card');
    await page.focus('[data-remove="a2"]');
    for (const ids of [['a2', 'a1'], ['a0', 'a1', 'a2'], ['a2']]) {
      await p.emit(snapshot({accounts: accountsOf(...ids)}));
      assert.equal(await focused(page), 'data-remove=a2', `after [${ids}]`);
    }
    await page.keyboard.press('Enter');
    assert.deepEqual(await p.calls('remove_account'), [{name: 'remove_account', args: {id: 'a2'}}]);
    await p.close();
  });

  test('the sign-in a key added leaves the focus in the sheet, on no other sign-in', async () => {
    const candidate = (n) => ({provider: 'claude', source: `file:/home/u${n}/.claude/c.json`,
                               email: `u${n}@example.com`});
    const p = await openPage(env.browser, env.server, '/', {
      answers: {get_state: {value: snapshot({candidates: [candidate(1), candidate(2)]})}},
    });
    const {page} = p;
    await page.click('#settings');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), `data-source=${candidate(1).source}`);
    await page.keyboard.press('Enter');
    await p.emit(snapshot({accounts: accountsOf('u1'), candidates: [candidate(2)]}));
    assert.doesNotMatch(await focused(page), /^data-source/);
    assert.ok(await inSheet(page), 'the sheet keeps the focus');
    await page.keyboard.press('Enter');
    assert.deepEqual(await p.calls('add_candidate'), [
      {name: 'add_candidate', args: {provider: 'claude', source: candidate(1).source}},
    ]);
    await p.close();
  });

  test('a claim in flight whose gift disappears leaves no other gift armed or claimed', async () => {
    const gift = (id) => ({id, label: `Quà ${id}`, resets_left: 1, ends_at: null, usable: true,
                           reason: null});
    const withGifts = (gifts, claiming) => snapshot({
      accounts: [account({id: 'acc', claiming, usage: usage([row('Phiên 5 giờ', 95)], {gifts})})],
    });
    const p = await openPage(env.browser, env.server, '/', {
      answers: {get_state: {value: withGifts([gift('g1'), gift('g2')], false)}},
    });
    const {page} = p;
    await page.focus('[data-claim="acc|g1"]');
    await page.keyboard.press('Enter');
    assert.equal(await focused(page), 'data-claim=acc|g1', 'arming keeps the focus on the gift');
    await page.keyboard.press('Enter');
    assert.deepEqual(await p.calls('claim_gift'), [
      {name: 'claim_gift', args: {id: 'acc', grantId: 'g1'}},
    ]);
    await p.emit(withGifts([gift('g1'), gift('g2')], true));
    await p.emit(withGifts([gift('g2')], false));
    assert.notEqual(await focused(page), 'data-claim=acc|g2');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    assert.equal((await p.calls('claim_gift')).length, 1);
    assert.equal(await page.textContent('[data-claim="acc|g2"]'), 'Nhận');
    await p.close();
  });

  test('a held Enter acts once', async () => {
    const gifts = [{id: 'g1', label: 'Quà', resets_left: 1, ends_at: null, usable: true}];
    const p = await openPage(env.browser, env.server, '/', {
      answers: {
        get_state: {value: snapshot({accounts: [account({usage: usage([row('Tuần', 5)], {gifts})})]})},
      },
    });
    const {page} = p;
    await page.focus('.claim');
    for (let i = 0; i < 4; i++)
      await page.keyboard.down('Enter');  // the later ones repeat
    await page.keyboard.up('Enter');
    assert.equal(await page.textContent('.claim'), 'Dùng ngay?');
    assert.deepEqual(await p.calls('claim_gift'), []);
    await p.close();
  });
});

describe('one press acts once, on the item its control showed', () => {
  // Presses of the mouse on a1's ×, with the publish of [a2, a3] landing at `publishAfter` of
  // them (a2's × then lies under the pointer), and the removals that must follow.
  const CASES = [
    ['a double click, the publish between its clicks', [1, 2], 1, ['a1']],
    ['a press whose publish lands before its release', [1], 0.5, []],
    ['a double click with no publish', [1, 2], null, ['a1', 'a1']],
  ];
  for (const [what, clicks, publishAfter, removed] of CASES) {
    test(what, async () => {
      const p = await openPage(env.browser, env.server, '/', {
        answers: {get_state: {value: snapshot({accounts: accountsOf('a1', 'a2', 'a3')})}},
      });
      const {page} = p;
      const box = await page.locator('[data-remove="a1"]').boundingBox();
      const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
      await page.mouse.move(x, y);
      const publish = async () => {
        await p.emit(snapshot({accounts: accountsOf('a2', 'a3')}));
        assert.equal(await page.evaluate(([px, py]) =>
            document.elementFromPoint(px, py).closest('button')?.dataset.remove, [x, y]), 'a2');
      };
      for (const clickCount of clicks) {
        await page.mouse.down({clickCount});
        if (publishAfter === clickCount - 0.5)
          await publish();
        await page.mouse.up({clickCount});
        if (publishAfter === clickCount)
          await publish();
      }
      assert.deepEqual((await p.calls('remove_account')).map((c) => c.args.id), removed);
      await p.close();
    });
  }

  test('a double click on "Nhận" still arms and sends its claim', async () => {
    const gifts = [{id: 'g1', label: 'Quà', resets_left: 1, ends_at: null, usable: true}];
    const p = await openPage(env.browser, env.server, '/', {
      answers: {
        get_state: {value: snapshot({accounts: [account({usage: usage([row('Tuần', 5)], {gifts})})]})},
      },
    });
    await p.page.dblclick('.claim');
    assert.deepEqual(await p.calls('claim_gift'), [
      {name: 'claim_gift', args: {id: 'acc-1', grantId: 'g1'}},
    ]);
    await p.close();
  });
});

describe('the settings sheet holds the keyboard', () => {
  const COVERED = ['#settings', '#guide', '#refresh', '#quit', '[data-install]', '[data-remove]',
                   '[data-claim]'];
  const withEverything = () => ({
    answers: {
      get_state: {
        value: snapshot({
          update_version: '1.0.3',
          accounts: [account({usage: usage([row('Tuần', 5)], {juniper: true})})],
          candidates: [{provider: 'codex', source: 'file:/home/u/.codex/auth.json', email: 'x@y.vn'}],
        }),
      },
    },
  });

  test('while it is open nothing under it takes the focus, a click or a screen reader', async () => {
    const p = await openPage(env.browser, env.server, '/', withEverything());
    const {page} = p;
    // Opened from the keyboard, as from the mouse, it takes the focus at its first control.
    await page.focus('#settings');
    await page.keyboard.press('Enter');
    assert.equal(await focused(page), '#set-close');
    for (const selector of COVERED) {
      assert.ok(await page.$eval(selector, (el) => !!el.closest('[inert]')), `${selector} inert`);
    }
    const heard = await screenReaderNames(page);
    for (const name of ['Thoát', 'Làm mới', 'Xóa tài khoản', 'Cập nhật & khởi động lại', 'Nhận'])
      assert.ok(!heard.includes(name), `"${name}" is heard: ${heard}`);
    assert.ok(heard.includes('Tùy chọn') && heard.includes('Đóng'), heard.join(' | '));

    for (const key of ['Tab', 'Shift+Tab']) {
      const seen = new Set();
      for (let i = 0; i < 30; i++) {
        await page.keyboard.press(key);
        assert.ok(await inSheet(page), `${key} × ${i + 1} left the sheet: ${await focused(page)}`);
        seen.add(await focused(page));
      }
      assert.ok(seen.has('#set-close') && seen.has('#check-update'), [...seen].join(' '));
    }
    // The focus may also rest on the page or on the sheet itself, after the control that held
    // it went: the keys come back to the sheet's ends.
    for (const [rest, key, first] of [['body', 'Tab', '#set-close'], ['.sheet', 'Shift+Tab', '#check-update']]) {
      await page.evaluate((r) => (r === 'body' ? document.activeElement.blur() :
                                                 document.querySelector(r).focus()), rest);
      await page.keyboard.press(key);
      assert.equal(await focused(page), first, `${key} from ${rest}`);
    }

    await page.keyboard.press('Escape');
    assert.ok(await page.isHidden('#settings-modal'));
    assert.equal(await focused(page), '#settings', 'closing gives the focus back to the gear');
    assert.equal(await page.locator('[inert]').count(), 0);
    assert.deepEqual(await p.calls('hide_popup'), []);
    for (const close of [() => page.click('#set-close'), () => page.mouse.click(185, 20)]) {
      await page.click('#settings');
      assert.equal(await focused(page), '#set-close');
      await close();
      assert.ok(await page.isHidden('#settings-modal'));
      assert.equal(await focused(page), '#settings');
    }
    const calls = (await p.calls()).map((c) => c.name);
    for (const name of ['quit_app', 'refresh', 'install_update', 'remove_account', 'claim_gift'])
      assert.ok(!calls.includes(name), `${name} in ${calls}`);
    await p.close();
  });

  // Starting a login, or "Hủy", swaps the login row for the other one: the focus moves to the
  // control that took the row's place. Starting a login hides the popup, whose page draws the
  // snapshots that came meanwhile when it is shown again.
  const SWAPS = [
    // what, logging in before, how the control is pressed, the popup hidden meanwhile
    ['Enter on "＋ Đăng nhập tài khoản khác"', false, 'Enter', false],
    ['Enter on "＋ Đăng nhập tài khoản khác", the popup hidden until shown again', false, 'Enter',
     true],
    ['a click on "＋ Đăng nhập tài khoản khác"', false, 'click', false],
    ['Enter on "Hủy"', true, 'Enter', false],
    ['a click on "Hủy"', true, 'click', false],
  ];
  const setHidden = (page, hidden) => page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', {configurable: true, get: () => h});
    Object.defineProperty(
        document, 'visibilityState', {configurable: true, get: () => (h ? 'hidden' : 'visible')});
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  // Two frames: the engine has laid out the swapped rows and let go of a focus they hid.
  const framesLater = (page) => page.evaluate(
      () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

  for (const [what, loggingIn, press, hidden] of SWAPS) {
    test(`the login row swapped by ${what} keeps the focus in the sheet`, async () => {
      const [from, to] = loggingIn ? ['#cancel', '#login'] : ['#login', '#cancel'];
      const [sent, next] = loggingIn ? ['cancel_login', 'start_login'] :
                                       ['start_login', 'cancel_login'];
      const p = await openPage(env.browser, env.server, '/', {
        answers: {get_state: {value: snapshot({logging_in: loggingIn})}},
      });
      const {page} = p;
      await page.click('#settings');
      if (press === 'click') {
        await page.click(from);
      } else {
        await page.focus(from);
        await page.keyboard.press(press);
      }
      assert.deepEqual((await p.calls(sent)).length, 1);
      if (hidden)
        await setHidden(page, true);
      await p.emit(snapshot({logging_in: !loggingIn}));
      if (hidden)
        await setHidden(page, false);
      assert.ok(await page.isVisible(to));
      await framesLater(page);
      assert.equal(await focused(page), to, 'the control that took the row\'s place');
      // The next key acts on it.
      await page.keyboard.press('Enter');
      assert.deepEqual((await p.calls(next)).length, 1);
      await page.keyboard.press('Tab');
      assert.ok(await inSheet(page), `Tab stays in the sheet: ${await focused(page)}`);
      await p.close();
    });
  }

  test('its title row with the close button stays in view while the sheet scrolls', async () => {
    const p = await openPage(env.browser, env.server, '/', withEverything());
    const {page} = p;
    await page.click('#settings');
    const scrolled = await page.$eval('.sheet', (sheet) => {
      sheet.scrollTop = sheet.scrollHeight;
      return sheet.scrollTop;
    });
    assert.ok(scrolled > 0, 'the sheet is taller than the popup');
    const where = await page.$eval('#set-close', (close) => {
      const box = close.getBoundingClientRect();
      const sheet = close.closest('.sheet').getBoundingClientRect();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      return {
        top: box.top - sheet.top,
        hit: document.elementFromPoint(x, y).closest('button')?.id,
        // Just inside the sheet's top border: the title row, with nothing scrolling above it.
        edge: !!document.elementFromPoint(sheet.left + 30, sheet.top + 2).closest('.sheet-head'),
        x,
        y,
      };
    });
    assert.ok(where.top >= 0 && where.top < 20, `close button ${where.top} px below the sheet top`);
    assert.equal(where.hit, 'set-close', 'nothing scrolls over the close button');
    assert.ok(where.edge, 'the title row sticks to the sheet\'s top edge');
    await page.mouse.click(where.x, where.y);
    assert.ok(await page.isHidden('#settings-modal'));
    await p.close();
  });
});
