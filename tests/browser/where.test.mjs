// Whereabouts and phone memos as people use them: a user finds the board from the top
// page, sets where they are and where a colleague is; the colleague asks for memos by
// mail and in the list, and a memo in Japanese reaches both the list and a real SMTP
// server on loopback, which hands it back for reading; a memo for someone whose mail the
// server refuses ends on its error page with a way back, and nothing is kept.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { BUILD_DIR, ROOT, saveScreenshot, withSiteAndPage } from './harness.mjs';

const kTestTimeout = 180_000;
const kMailTests = path.join(ROOT, 'tests', 'mail');
const kPython = '/usr/bin/python3';
const kSuzuki = '\u9234\u6728';  // a family name, typed into the Shift_JIS form

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => { socket.destroy(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (open) return true;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return false;
}

// The SMTP server of the mail tests, storing what it accepts in its own folder; stopped by
// its process id.
async function withSmtpSink(extra, fn) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'nimbex-smtp-'));
  const port = await freePort();
  const child = spawn(kPython, [path.join(kMailTests, 'smtp_sink.py'), folder, String(port), ...extra],
                      { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    assert.ok(await waitForPort(port, 15_000), 'the SMTP server answers');
    return await fn({ port, folder });
  } finally {
    child.kill('SIGTERM');
    await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 5000))]);
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// What a mail reader shows of stored message `n`: field name to its values.
function readMessage(folder, n) {
  const out = execFileSync(kPython, [path.join(kMailTests, 'read_message.py'),
                                     path.join(folder, `${n}.eml`)], { encoding: 'utf8' });
  const fields = {};
  for (const line of out.split('\n').filter(Boolean)) {
    const [name, ...values] = line.split('\t');
    fields[name] = values.map((v) => Buffer.from(v, 'hex').toString('utf8'));
  }
  return fields;
}

async function submit(page, buttonName) {
  await Promise.all([
    page.waitForNavigation(),
    page.getByRole('button', { name: buttonName, exact: true }).click(),
  ]);
}

async function logIn(page, site, id) {
  const response = await page.request.post(site.url('/nimbex.exe'), {
    form: { page: 'index', _System: 'Login', _Login: '1', _ID: String(id), Password: 'pw' },
    maxRedirects: 0,
  });
  assert.ok(response.status() < 400, `login of ${id}: ${response.status()}`);
}

// Points the site's outgoing mail at `port`, through a page planted for the test (the
// server settings form is the administration's). The site gets a page folder of its own
// for it: its page/ is a link to the shipped page set.
async function setSmtpServer(page, site, port) {
  const pages = path.join(site.root, 'page');
  fs.unlinkSync(pages);
  fs.cpSync(path.join(ROOT, 'page'), pages, { recursive: true });
  fs.writeFileSync(path.join(pages, 'TestSmtp.html'),
                   "'if $IsPost\n'  set $s = $Nimbex.Server\n'  $s.SMTP = $SMTP\n'endif\n'exit\n");
  const response = await page.request.post(site.url('/nimbex.exe'), {
    form: { page: 'TestSmtp', SMTP: `127.0.0.1:${port}` }, maxRedirects: 0,
  });
  assert.ok(response.status() < 400, `SMTP setting: ${response.status()}`);
}

function boardRow(page, name) {
  return page.locator('main table tbody tr', { has: page.getByRole('rowheader', { name, exact: true }) });
}

test('whereabouts are set for oneself and a colleague, and phone memos are mailed and kept',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  execFileSync(path.join(BUILD_DIR, 'nimbexctl'),
               ['fill', site.root, '--users', '3', '--groups', '1', '--password', 'pw'],
               { timeout: 30_000 });
  // The administration is open on a new site: the user numbers, by name.
  await page.goto(site.url('/nimbex.exe?page=AdminUsers'));
  const [ann, bob, cy] = [...(await page.content()).matchAll(/page=AdminUser&amp;ID=(\d+)/g)]
    .map((m) => Number(m[1]));
  assert.ok(cy, 'the filled users are listed');
  const [annName, bobName, cyName] = ['User 1', 'User 2', 'User 3'];
  // The third user's mail is refused by the server.
  await withSmtpSink(['--reject', `user3@example.org`], async (sink) => {
    await setSmtpServer(page, site, sink.port);

    // The first user reaches the board from the top page, whose panel says nothing is set.
    await logIn(page, site, ann);
    await page.goto(site.url('/nimbex.exe'));
    assert.match(await page.locator('main').innerText(), /You have not said where you are/);
    await Promise.all([page.waitForNavigation(),
                       page.getByRole('link', { name: 'Whereabouts', exact: true }).click()]);
    assert.equal(await page.locator('h1').innerText(), 'Whereabouts');
    await page.getByRole('link', { name: 'Set my whereabouts' }).click();
    await page.getByLabel('Where', { exact: true }).fill('At a client');
    await page.getByLabel('Detail').fill('Acme');
    await page.getByLabel(/Back at/).fill('15:00');
    await submit(page, 'Save');
    assert.equal(await page.getByRole('status').innerText(), 'Saved.');
    const mine = boardRow(page, annName);
    assert.match(await mine.innerText(), /At a client : Acme \(until 15:00 today\)/);
    assert.match(await page.locator('main').innerText(),
                 /You are shown as: At a client : Acme \(until 15:00 today\)/);
    assert.doesNotMatch(await mine.innerText(), /not updated today/);

    // And a colleague's: out, no time.
    await boardRow(page, bobName).getByRole('link', { name: 'Change' }).click();
    assert.equal(await page.locator('h1').innerText(), `Whereabouts of ${bobName}`);
    await page.getByLabel('Where', { exact: true }).fill('Out');
    await page.getByLabel('Day').selectOption({ label: '(no time)' });
    await page.getByLabel('How to reach').fill('090-1111');
    await submit(page, 'Save');
    assert.match(await boardRow(page, bobName).innerText(), /Out\s+\S.*090-1111/s);
    await saveScreenshot(page, 'where-board');
    // Everybody by name, and a group found by the start of its name.
    await page.getByLabel('My groups').selectOption({ label: 'Everybody, by name' });
    await submit(page, 'Show');
    assert.equal(await page.locator('h2').innerText(), 'Everybody');
    assert.equal(await page.locator('main table tbody tr').count(), 3);
    await page.getByLabel(/Another group/).fill('Group');
    await submit(page, 'Find the group');
    assert.equal(await page.locator('h2').innerText(), 'Group 1');
    assert.match(await boardRow(page, bobName).innerText(), /Out/);

    // The colleague wants memos mailed and kept.
    await logIn(page, site, bob);
    await page.goto(site.url('/nimbex.exe?page=WhereMemos'));
    assert.match(await page.locator('.empty').innerText(), /No phone memos/);
    await page.getByLabel('Both').check();
    await submit(page, 'Save');
    assert.equal(await page.getByRole('status').innerText(), 'Saved.');
    assert.ok(await page.getByLabel('Both').isChecked());

    // The first user takes a call for them.
    await logIn(page, site, ann);
    await page.goto(site.url('/nimbex.exe?page=WhereIndex'));
    await boardRow(page, bobName).getByRole('link', { name: 'Phone memo' }).click();
    assert.equal(await page.locator('h1').innerText(), `Phone memo for ${bobName}`);
    await page.getByLabel('Who called').fill(`${kSuzuki} (Acme)`);
    await page.getByLabel('Number to call back').fill('03-1234-5678');
    await page.getByLabel('Message', { exact: true }).fill('About the order');
    await page.getByLabel('Time').fill('10:30');
    await saveScreenshot(page, 'where-memo-form');
    await submit(page, 'Leave the memo');
    assert.equal(await page.getByRole('status').innerText(), 'The phone memo was passed on.');

    // The mail, read back from the server.
    const mailed = fs.readdirSync(sink.folder).filter((f) => f.endsWith('.eml'));
    assert.equal(mailed.length, 1, 'one message reached the server');
    const mail = readMessage(sink.folder, 1);
    assert.equal(mail.subject[0], `Phone memo : From: ${kSuzuki} (Acme)`);
    assert.equal(mail.to[0], 'user2@example.org');
    assert.equal(mail.from[0], 'user2@example.org');
    const raw = fs.readFileSync(path.join(sink.folder, '1.eml'), 'latin1');
    assert.match(raw, /charset=iso-2022-jp/i);
    assert.match(mail.body[0], new RegExp(`^From: ${kSuzuki} \\(Acme\\)\\n`));
    assert.match(mail.body[0], /Please call back, call back on : 03-1234-5678\n/);
    assert.match(mail.body[0], /Memo : About the order\n/);
    assert.match(mail.body[0], /Taken at : 10:30, \d{4}-\d\d-\d\d\n/);
    assert.match(mail.body[0], new RegExp(`Taken by : ${annName}\\n`));

    // And kept: the colleague sees it in the list and on the top page, then removes it.
    await logIn(page, site, bob);
    await page.goto(site.url('/nimbex.exe'));
    assert.match(await page.locator('main').innerText(), /Phone memos for you: 1/);
    await page.goto(site.url('/nimbex.exe?page=WhereMemos'));
    const row = page.locator('main table tbody tr');
    assert.equal(await row.count(), 1);
    assert.match(await row.innerText(), new RegExp(`${kSuzuki} \\(Acme\\)`));
    assert.match(await row.innerText(), /03-1234-5678/);
    await saveScreenshot(page, 'where-memos');
    await page.getByLabel(`Remove the memo from ${kSuzuki} (Acme)`).check();
    await submit(page, 'Remove the ticked memos');
    assert.equal(await page.getByRole('status').innerText(), 'Deleted.');
    assert.match(await page.locator('.empty').innerText(), /No phone memos/);

    // A memo for someone whose mail the server refuses: its error page, the way back,
    // and nothing kept.
    await logIn(page, site, cy);
    await page.goto(site.url('/nimbex.exe?page=WhereMemos'));
    await page.getByLabel('Both').check();
    await submit(page, 'Save');
    await logIn(page, site, ann);
    await page.goto(site.url(`/nimbex.exe?page=WhereMemo&ID=${cy}`));
    await page.getByLabel('Who called').fill('Ms Kato');
    await submit(page, 'Leave the memo');
    assert.equal(await page.locator('h1').innerText(), 'The message could not be sent');
    await saveScreenshot(page, 'where-memo-refused');
    await Promise.all([page.waitForNavigation(),
                       page.getByRole('link', { name: 'Back to the form' }).click()]);
    assert.equal(await page.locator('h1').innerText(), `Phone memo for ${cyName}`);
    await logIn(page, site, cy);
    await page.goto(site.url('/nimbex.exe?page=WhereMemos'));
    assert.match(await page.locator('.empty').innerText(), /No phone memos/);
    assert.equal(fs.readdirSync(sink.folder).filter((f) => f.endsWith('.eml')).length, 1);

    // A memo page for nobody says so.
    await page.goto(site.url('/nimbex.exe?page=WhereMemo&ID=999999'));
    assert.match(await page.locator('.empty').innerText(), /no such user/);
  });
}));
