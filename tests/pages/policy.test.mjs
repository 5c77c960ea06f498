import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import path from 'node:path';
import {describe, test} from 'node:test';

import {UI_DIR, account, openPage, row, scriptHash, snapshot, usage, useBrowserAndServer} from './harness.mjs';

const env = useBrowserAndServer();

const PAGES = [
  ['/', 'app.js'],
  ['/float', 'float.js'],
  ['/huong-dan', 'guide.js'],
];

describe('content security policy', () => {
  test('each page is served with the policy and three script hashes', async () => {
    const hashes = ['float.js', 'app.js', 'guide.js'].map(
        (f) => scriptHash(readFileSync(path.join(UI_DIR, f))),
    );
    for (const [pagePath] of PAGES) {
      const res = await fetch(env.server.url + pagePath);
      assert.equal(
          res.headers.get('content-security-policy'),
          'default-src \'self\'; style-src \'self\' \'unsafe-inline\'; script-src \'self\' ' +
              hashes.join(' '),
      );
    }
    const script = await fetch(`${env.server.url}/app.js`);
    assert.equal(script.headers.get('content-security-policy'), null);
    assert.equal(scriptHash(Buffer.from(await script.arrayBuffer())), hashes[1]);
  });

  test('the pages carry no inline script and no inline handlers', () => {
    for (const file of ['index.html', 'float.html', 'huong-dan.html']) {
      const html = readFileSync(path.join(UI_DIR, file), 'utf8');
      assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/i, file);
      assert.doesNotMatch(html, /\son[a-z]+\s*=/i, file);
      assert.doesNotMatch(
          html, /(https?:)?\/\/(?!velmora\.app\/)[a-z0-9.-]+\.[a-z]{2,}/i,
          `${file} loads nothing remote`);
    }
  });

  for (const [pagePath, script] of PAGES) {
    test(`${pagePath} runs under the policy, which blocks injected inline script`, async () => {
      const accounts = [
        account({
          usage: usage([row('Phiên 5 giờ', 92), row('Tuần', 40)], {
            gifts: [
              {id: 'g', label: 'Quà', resets_left: 1, ends_at: null, usable: true, reason: null}
            ],
            juniper: true,
          }),
        }),
      ];
      const p = await openPage(env.browser, env.server, pagePath, {
        answers: {get_state: {value: snapshot({accounts, update_version: '1.0.3'})}},
      });
      const {page} = p;
      const loaded = await page.evaluate(
          () => [...document.scripts].map((el) => el.getAttribute('src')),
      );
      assert.deepEqual(loaded, [script]);
      if (pagePath === '/') {
        // Inline styles must apply: the gauges take their fill from a style attribute.
        assert.equal(
            await page.$eval('.g-fill', (f) => getComputedStyle(f).strokeDashoffset), '8px');
        await page.click('#settings');
        await page.waitForSelector('#heatmap .hm');
      }
      if (pagePath === '/float') {
        assert.equal(await page.$eval('.arc', (a) => getComputedStyle(a).strokeDashoffset), '8px');
      }
      await p.assertClean();
      // Control: the policy is in force, so an injected inline script neither runs nor goes unseen.
      const outcome = await page.evaluate(() => {
        const el = document.createElement('script');
        el.textContent = 'window.__inlineRan = true;';
        document.body.append(el);
        return new Promise(
            (resolve) => setTimeout(
                () => resolve([window.__inlineRan === true, window.__bridge.violations.length]),
                50),
        );
      });
      assert.deepEqual(outcome, [false, 1]);
      await p.abandon();
    });
  }
});
