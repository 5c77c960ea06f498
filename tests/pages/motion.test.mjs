// Under reduced motion no style change is drawn as a transition: a kept node shows its new look
// in the very next frame, never its old one first.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {account, openPage, row, snapshot, usage, useBrowserAndServer} from './harness.mjs';

const env = useBrowserAndServer();

const withPercent = (percent, gifts = []) => snapshot({
  accounts: [account({usage: usage([row('Phiên 5 giờ', percent), row('Tuần', percent)], {gifts})})],
});
const GIFT = {id: 'g1', label: 'Quà', resets_left: 1, ends_at: null, usable: true};

// Each change of a shown node: the page, its first snapshot, and what the user or the next
// snapshot does.
const CHANGES = [
  ['/', 'a header button under the pointer', withPercent(20), (p) => p.page.hover('#quit')],
  ['/', 'a ring under the pointer', withPercent(20), (p) => p.page.hover('.gauge-wrap')],
  ['/', 'an armed claim', withPercent(20, [GIFT]), (p) => p.page.click('.claim')],
  ['/', 'a ring turning red', withPercent(20), (p) => p.emit(withPercent(95))],
  ['/', 'the first card', snapshot(), (p) => p.emit(withPercent(95))],
  ['/float.html', 'a ring under the pointer', withPercent(20), (p) => p.page.hover('.ringwrap')],
  ['/float.html', 'a ring turning red', withPercent(20), (p) => p.emit(withPercent(95))],
];

describe('reduced motion', () => {
  for (const [path, what, first, change] of CHANGES) {
    test(`${path}: ${what} changes at once`, async () => {
      const p = await openPage(env.browser, env.server, path, {
        answers: {get_state: {value: first}},
        viewport: path === '/' ? undefined : {width: 250, height: 120},
      });
      await p.page.waitForSelector('#accounts > *, #f > *');
      await change(p);
      const transitions = await p.page.evaluate(() => document.getAnimations()
          .filter((a) => a instanceof CSSTransition)
          .map((a) => a.transitionProperty));
      assert.deepEqual(transitions, []);
      const durations = await p.page.$$eval('*', (els) => [
        ...new Set(els.flatMap((el) => getComputedStyle(el).transitionDuration.split(', '))),
      ]);
      assert.deepEqual(durations, ['0s']);
      await p.close();
    });
  }
});
