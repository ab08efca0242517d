// The harness itself: every site is fresh, on its own port, and gone with its server when
// stopped; every browser is gone with its processes and profile when closed.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import {
  BUILD_DIR, ROOT, httpGet, launchBrowser, processesMentioning, startSite, withSite,
} from './harness.mjs';

const kTestTimeout = 90_000;

function processExists(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code !== 'ESRCH';
  }
}

// Resolves true when something accepts a connection on the loopback port.
function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.setTimeout(2000, () => { socket.destroy(); resolve(false); });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// What every new site must look like: the program's layout, nothing left from another site.
function assertFreshLayout(site) {
  assert.ok(site.root.startsWith(site.holder + path.sep));
  const exe = path.join(site.root, 'nimbex.exe');
  assert.ok(fs.statSync(exe).mode & 0o100, 'nimbex.exe is executable');
  assert.deepEqual(fs.readFileSync(exe), fs.readFileSync(path.join(BUILD_DIR, 'nimbex.exe')));
  assert.equal(fs.realpathSync(path.join(site.root, 'page')), fs.realpathSync(path.join(ROOT, 'page')));
  assert.equal(fs.statSync(path.join(site.root, 'data')).mode & 0o777, 0o700);
  for (const folder of ['file', 'modules']) {
    assert.ok(fs.statSync(path.join(site.root, folder)).isDirectory(), folder);
  }
  assert.equal(fs.readdirSync(path.join(site.root, 'file')).length, 0, 'file/ starts empty');
  // modules/ holds a folder for each module the program has, named by its label, and nothing
  // else.
  const labels = new Set(['Schedule', 'Where', 'Bulletin', 'Reserve', 'WebMail', 'Address', 'ToDo',
                          'Project', 'Forum', 'Cabinet', 'WorkFlow']);
  for (const entry of fs.readdirSync(path.join(site.root, 'modules'), { withFileTypes: true })) {
    assert.ok(entry.isDirectory() && labels.has(entry.name), `modules/${entry.name}`);
  }
}

test('sites started one after another are separate, and a stopped one is gone',
     { timeout: kTestTimeout }, async () => {
  const first = await startSite();
  let firstStopped = false;
  try {
    assertFreshLayout(first);
    assert.equal((await httpGet(first.port, '/nimbex.exe')).status, 200);
    fs.writeFileSync(path.join(first.root, 'file', 'left-by-first'), 'x');
    await first.stop();
    firstStopped = true;
    assert.equal(processExists(first.pid), false, 'lighttpd ended');
    assert.equal(fs.existsSync(first.holder), false, 'site folder removed');
    assert.equal(await accepts(first.port), false, 'port closed');

    await withSite(async (second) => {
      assert.notEqual(second.port, first.port);
      assert.notEqual(second.holder, first.holder);
      assert.notEqual(second.pid, first.pid);
      assertFreshLayout(second);
      const { status, body } = await httpGet(second.port, '/nimbex.exe');
      assert.equal(status, 200);
      assert.match(body, /<h1>Nimbex<\/h1>/);
    });
  } finally {
    if (!firstStopped) await first.stop();
  }
});

test('two sites can run at once on their own ports', { timeout: kTestTimeout },
     () => withSite((a) => withSite(async (b) => {
  assert.notEqual(a.port, b.port);
  assert.notEqual(a.root, b.root);
  // A file in one site's data/ is not in the other's.
  fs.writeFileSync(path.join(a.root, 'data', 'only-a'), 'a');
  assert.equal(fs.existsSync(path.join(b.root, 'data', 'only-a')), false);
  const answers = await Promise.all([a, b].map((site) => httpGet(site.port, '/')));
  for (const answer of answers) {
    assert.equal(answer.status, 301);
    assert.equal(answer.headers.location, '/nimbex.exe');
  }
})));

test('a closed browser leaves no process and no profile behind', { timeout: kTestTimeout },
     async () => {
  const browser = await launchBrowser();
  let closed = false;
  try {
    assert.ok(fs.existsSync(path.join(browser.home, 'profile')));
    assert.ok(processesMentioning(browser.home).length > 0, 'Chromium runs with this profile');
    const page = await browser.newPage();
    await page.setContent('<h1>here</h1>');
    assert.equal(await page.locator('h1').innerText(), 'here');
    await browser.close();
    closed = true;
    assert.deepEqual(processesMentioning(browser.home), []);
    assert.equal(fs.existsSync(browser.home), false);
  } finally {
    if (!closed) await browser.close();
  }
});
