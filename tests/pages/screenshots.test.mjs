// Screenshots of the pages as a user sees them, written to artifacts/ for review.
// They are looked at, not compared pixel by pixel.
import assert from 'node:assert/strict';
import {mkdirSync, statSync} from 'node:fs';
import path from 'node:path';
import {before, describe, test} from 'node:test';

import {ARTIFACTS_DIR, account, openPage, row, snapshot, usage, useBrowserAndServer} from './harness.mjs';

const NOW = new Date('2026-12-09T10:00:00+07:00');
const NOW_SECS = NOW.getTime() / 1000;
const H = 3600;

const ACCOUNTS = [
  account({
    id: 'lan',
    email: 'lan.nguyen@studio.vn',
    org_name: 'Studio Mây',
    from_claude_code: true,
    usage: usage(
        [
          row('Phiên 5 giờ', 61, {resets_at: '2026-12-09T05:59:00+00:00', window_secs: 18000}),
          row('Tuần', 44, {resets_at: '2026-12-14T14:59:59.771647+00:00', window_secs: 604800}),
          row('Tuần · Opus', 12.5,
              {resets_at: '2026-12-14T14:59:59.771647+00:00', window_secs: 604800}),
        ],
        {
          gifts: [
            {
              id: 'grant_01',
              label: 'Quà cuối năm',
              resets_left: 2,
              ends_at: '2026-12-31T16:59:59Z',
              usable: true,
              reason: null,
            },
          ],
          juniper: true,
        },
        ),
  }),
  account({
    id: 'codex:minh',
    email: 'minh@example.com',
    org_name: 'ChatGPT Plus',
    provider: 'codex',
    usage: usage(
        [
          row('Phiên 5 giờ', 27, {resets_at: NOW_SECS + 3 * H + 39 * 60, window_secs: 18000}),
          row('Tuần', 4, {resets_at: NOW_SECS + 6 * 24 * H + 13 * H, window_secs: 604800}),
        ],
        {note: '🎟️ Còn 2 lượt reset giới hạn tự động', plan: 'ChatGPT Plus'},
        ),
  }),
  account({
    id: 'hoa',
    email: 'hoa.tran@congty.vn',
    org_name: 'Công ty Sao Mai',
    usage: usage([
      row('Phiên 5 giờ', 92, {resets_at: NOW_SECS + 2 * H + 10 * 60, window_secs: 18000}),
      row('Tuần', 76, {resets_at: NOW_SECS + 2 * 24 * H, window_secs: 604800}),
    ]),
    error: 'Claude đang giới hạn tần suất (HTTP 429), sẽ thử lại sau ít phút.',
  }),
];

const STATE = snapshot({
  accounts: ACCOUNTS,
  last_update: NOW_SECS - 60,
  status: {
    claude: {indicator: 'none', description: 'All Systems Operational'},
    codex: {indicator: 'minor', description: 'Partially Degraded Service'},
  },
  candidates:
      [{provider: 'codex', source: 'file:/home/lan/.codex/auth.json', email: 'lan@openai.vn'}],
  autostart: true,
  update_version: '1.0.3',
});

const HISTORY = Object.fromEntries(
    Array.from(
        {length: 26},
        (_, i) => {
          const d = new Date(NOW.getTime() - i * 24 * H * 1000);
          const key = d.toLocaleDateString('sv-SE', {timeZone: 'Asia/Ho_Chi_Minh'});
          return [key, [85, 40, 22, 96, 64, 71, 12, 0, 55][i % 9]];
        }),
);

const env = useBrowserAndServer();
before(() => mkdirSync(ARTIFACTS_DIR, {recursive: true}));

async function shoot(pagePath, file, options, prepare = async () => {}, shotOptions = {}) {
  const p = await openPage(env.browser, env.server, pagePath, {
    answers: {get_state: {value: STATE}, get_history: {value: HISTORY}},
    fixedTime: NOW,
    ...options,
  });
  await prepare(p.page);
  await p.page.evaluate(() => document.fonts.ready);
  const target = path.join(ARTIFACTS_DIR, file);
  await p.page.screenshot({path: target, ...shotOptions});
  assert.ok(statSync(target).size > 0);
  await p.close();
}

describe('screenshots', () => {
  for (const scheme of ['light', 'dark']) {
    test(`popup with three accounts, ${scheme}`, async () => {
      await shoot('/', `popup-${scheme}.png`, {colorScheme: scheme});
      await shoot('/', `popup-${scheme}-full.png`, {
        colorScheme: scheme,
        viewport: {width: 370, height: 900},
      });
    });

    test(`settings sheet, ${scheme}`, async () => {
      await shoot('/', `settings-${scheme}.png`, {colorScheme: scheme}, async (page) => {
        await page.click('#settings');
        await page.waitForSelector('#heatmap .hm');
      });
    });
  }

  test('floating widget', async () => {
    await shoot(
        '/float.html',
        'float.png',
        {viewport: {width: 250, height: 120}},
        async () => {},
        {omitBackground: true},
    );
  });

  test('guide', async () => {
    await shoot('/huong-dan.html', 'guide-light.png', {viewport: {width: 760, height: 840}});
    await shoot('/huong-dan.html', 'guide-dark.png', {
      viewport: {width: 760, height: 840},
      colorScheme: 'dark',
    });
  });
});
