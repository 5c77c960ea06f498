// Shared fixture of the page tests: serves ui/ on loopback under the application's content
// security policy, drives the system Chromium, and stands in for the native bridge.
import assert from 'node:assert/strict';
import {createHash} from 'node:crypto';
import {readdirSync, readFileSync} from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {after, before} from 'node:test';
import {chromium} from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(here, '../../ui');
// The package version as the project declares it: what the native bridge gives the pages.
export const PACKAGE_VERSION =
    /^project\(velmora VERSION (\S+?)[\s)]/m
        .exec(readFileSync(path.resolve(here, '../../CMakeLists.txt'), 'utf8'))[1];
export const ARTIFACTS_DIR = path.join(here, 'artifacts');

const CONTENT_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css'
};

// The script hashes in the order the application lists them.
const HASHED_SCRIPTS = ['float.js', 'app.js', 'guide.js'];

export function scriptHash(bytes) {
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

export function expectedPolicy() {
  const hashes = HASHED_SCRIPTS.map((f) => scriptHash(readFileSync(path.join(UI_DIR, f))));
  const scriptSrc = ['script-src', '\'self\'', ...hashes].join(' ');
  return `default-src 'self'; style-src 'self' 'unsafe-inline'; ${scriptSrc}`;
}

// Answers a path the way the application's page server does: the file itself, then with
// ".html", then as a folder's index, and the popup page for anything else.
function resolveAsset(files, urlPath) {
  let p = urlPath.endsWith('/') ? urlPath.slice(0, -1) : urlPath;
  p = decodeURIComponent(p).replace(/^\//, '');
  if (p === '')
    p = 'index.html';
  for (const key of [p, `${p}.html`, `${p}/index.html`, 'index.html']) {
    if (files.has(key))
      return key;
  }
  return null;
}

export async function startServer() {
  const files = new Map(readdirSync(UI_DIR).map((f) => [f, readFileSync(path.join(UI_DIR, f))]));
  const policy = expectedPolicy();
  const server = http.createServer((req, res) => {
    const {pathname} = new URL(req.url, 'http://127.0.0.1');
    if (pathname === '/favicon.ico') {
      res.writeHead(204);
      res.end();
      return;
    }
    const key = resolveAsset(files, pathname);
    const headers = {
      'Content-Type': CONTENT_TYPES[path.extname(key)] || 'application/octet-stream'
    };
    if (key.endsWith('.html'))
      headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers);
    res.end(files.get(key));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const {port} = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    policy,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-dev-shm-usage',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// Runs in the page before its own script. `table` maps a command name to its answer:
// {value}, {reject: text}, or {hold: true} to keep the call pending until the test releases it.
// Commands not in the table answer null, as most of the application's commands do. `version` is
// the bridge's package version (left out when undefined).
function installFakeBridge({table, version}) {
  const answers = Object.assign({}, table);
  const calls = [];
  const listeners = {};
  const held = {};
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  window.__VELMORA__ = {
    version,
    invoke(name, args) {
      calls.push({name, args: clone(args)});
      const answer = answers[name];
      if (answer && answer.hold) {
        return new Promise((resolve, reject) => (held[name] ||= []).push({resolve, reject}));
      }
      if (answer && 'reject' in answer)
        return Promise.reject(answer.reject);
      return Promise.resolve(answer && 'value' in answer ? clone(answer.value) : null);
    },
    listen(name, handler) {
      (listeners[name] ||= []).push(handler);
      return Promise.resolve(() => {});
    },
  };
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  window.__bridge = {
    calls,
    violations,
    answer(name, answer) { answers[name] = answer; },
    emit(name, payload) {
      for (const handler of listeners[name] || [])
        handler({event: name, payload: clone(payload)});
    },
    release(name, answer) {
      const pending = (held[name] || []).shift();
      if ('reject' in answer)
        pending.reject(answer.reject);
      else
        pending.resolve(clone(answer.value));
    },
  };
}

const TIMEZONE = 'Asia/Ho_Chi_Minh';  // UTC+7 all year: local times in the tests stay fixed

// Opens one page in a fresh context. `options`: answers (the bridge table), fixedTime or
// clockTime (a Date: frozen wall clock, or a fully faked clock the test advances), motion
// ('reduce' unless 'animate'), colorScheme, viewport, version (the bridge's package version;
// PACKAGE_VERSION unless given).
export async function openPage(browser, server, pagePath, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || {width: 370, height: 600},
    colorScheme: options.colorScheme || 'light',
    reducedMotion: options.motion === 'animate' ? 'no-preference' : 'reduce',
    timezoneId: TIMEZONE,
    locale: 'vi-VN',
  });
  if (options.clockTime)
    await context.clock.install({time: options.clockTime});
  if (options.fixedTime)
    await context.clock.setFixedTime(options.fixedTime);
  const page = await context.newPage();
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error')
      problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  await page.addInitScript(installFakeBridge, {
    table: options.answers || {},
    version: 'version' in options ? options.version : PACKAGE_VERSION,
  });
  const response = await page.goto(server.url + pagePath);

  return {
    page,
    response,
    calls: (name) =>
        page.evaluate((n) => window.__bridge.calls.filter((c) => !n || c.name === n), name),
    emit: (payload) => page.evaluate((p) => window.__bridge.emit('state', p), payload),
    answer: (name, answer) =>
        page.evaluate(([n, a]) => window.__bridge.answer(n, a), [name, answer]),
    release: (name, answer) =>
        page.evaluate(([n, a]) => window.__bridge.release(n, a), [name, answer]),
    // Stops the faked clock at `time`, or a second after the page's own time where loading the
    // page on a busy machine took longer: the clock cannot be turned back.
    async pauseClock(time) {
      for (;;) {
        const now = await page.evaluate(() => Date.now());
        try {
          return await page.clock.pauseAt(Math.max(time, now + 1000));
        } catch (err) {
          if (!String(err).includes('fast-forward to the past'))
            throw err;
        }
      }
    },
    // Every page must load and run without a policy violation or a script error.
    async assertClean() {
      const violations = await page.evaluate(() => window.__bridge.violations);
      assert.deepEqual(violations, [], 'content security policy violations');
      assert.deepEqual(problems, [], 'console errors');
    },
    async close() {
      try {
        await this.assertClean();
      } finally {
        await context.close();
      }
    },
    abandon: () => context.close(),
  };
}

// ---- snapshot builders ----

export const DEFAULT_SETTINGS = {
  menubar: 'full',
  alerts: true,
  json_export: false,
  refresh_secs: 300,
  show_remaining: false,
  shortcut: true,
  floating: false,
};

export function snapshot(overrides = {}) {
  return {
    accounts: [],
    autostart: false,
    candidates: [],
    last_update: null,
    logging_in: false,
    login_error: null,
    settings: {...DEFAULT_SETTINGS},
    status: {
      claude: {indicator: '', description: ''},
      codex: {indicator: '', description: ''},
    },
    update_version: null,
    ...overrides,
  };
}

export function account(overrides = {}) {
  return {
    id: 'acc-1',
    email: 'lan@example.com',
    org_name: 'Nhóm Lan',
    provider: 'claude',
    from_claude_code: false,
    usage: null,
    error: null,
    message: null,
    claiming: false,
    ...overrides,
  };
}

export function row(title, percent, overrides = {}) {
  return {title, percent, resets_at: null, window_secs: 0, ...overrides};
}

export function usage(rows, overrides = {}) {
  return {
    gifts: [],
    juniper: false,
    rows,
    session_percent: rows.length ? rows[0].percent : 0,
    ...overrides,
  };
}

// Starts the page server and the browser once for the test file that calls it, and stops both
// after its tests; `env.browser` and `env.server` are set from the file's first test on.
export function useBrowserAndServer() {
  const env = {browser: null, server: null};
  before(async () => {
    env.server = await startServer();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}
