import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {openPage, useBrowserAndServer} from './harness.mjs';

const env = useBrowserAndServer();

const GUIDE = {
  viewport: {width: 760, height: 840}
};

describe('guide', () => {
  test('carries its heading, sections and note', async () => {
    const p = await openPage(env.browser, env.server, '/huong-dan', GUIDE);
    const {page} = p;
    assert.equal(await page.title(), 'Hướng dẫn — Velmora');
    assert.equal(await page.textContent('.wrap > h1'), 'Velmora — Hướng dẫn sử dụng');
    assert.deepEqual(await page.$$eval('.wrap h2', (hs) => hs.map((h) => h.textContent)), [
      '1. Mở app',
      '2. Thêm tài khoản',
      '3. Đọc hạn mức',
      '4. Quà reset',
      '5. Tùy chọn (nút ⚙)',
      'Bảo mật & quyền riêng tư',
    ]);
    const text = await page.textContent('.wrap');
    for (const quoted
             of ['Theo Claude Code / Codex:',
                 'Đăng nhập tài khoản Claude khác:',
                 '＋ Thêm từ Claude Code: …',
                 '＋ Thêm Codex: …',
                 '＋ Đăng nhập tài khoản khác',
                 'Vạch nhịp độ:',
                 'Dùng ngay?',
                 '🎟️ Còn N lượt reset giới hạn tự động',
                 'Thanh menu:',
                 'Hiện % còn lại:',
                 'Cảnh báo ngưỡng:',
                 'Phím tắt toàn cục:',
                 'Cửa sổ nổi mini:',
                 'Xuất status.json:',
                 'Tự làm mới:',
                 'Lịch sử 30 ngày:',
                 '~/.velmora/status.json',
                 '⟳ Làm mới',
                 'Gỡ sạch dấu vết:',
                 'Korvatin',
    ]) {
      assert.ok(text.includes(quoted), `the guide says ${quoted}`);
    }
    assert.equal(await page.locator('.badge.claude').first().textContent(), 'Claude');
    assert.equal(await page.locator('.badge.codex').first().textContent(), 'Codex');
    await p.close();
  });

  test('marked links open in the browser over https only, and the guide stays', async () => {
    const p = await openPage(env.browser, env.server, '/huong-dan.html', GUIDE);
    const {page} = p;
    const links = await page.$$eval(
        'a',
        (as) => as.map((a) => ({href: a.href, ext: a.hasAttribute('data-ext')})),
    );
    assert.ok(links.length > 0);
    for (const link of links) {
      assert.ok(link.ext, `${link.href} goes through the native side`);
      assert.match(link.href, /^https:\/\//);
    }

    const before = page.url();
    await page.click('footer a');
    assert.equal(page.url(), before);
    assert.deepEqual(await p.calls('open_external'), [
      {name: 'open_external', args: {url: 'https://velmora.app/'}},
    ]);
    assert.match(
        await page.textContent('footer'), /^Velmora — sản phẩm của velmora\.app · 2026$/);
    await p.close();
  });
});
