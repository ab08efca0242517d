// Web mail in a real browser against the real Dovecot and SMTP server of the mail tests:
// the administrator enters the servers, a user sets up the account, fetches mail, reads a
// Japanese message and downloads its attachment, reads an HTML message that must neither
// run nor load anything, replies, sends a file, files a message into a folder; a long
// inbox pages newest first, and a message too large to fetch is deleted on the server.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { BUILD_DIR, saveScreenshot, withSiteAndPage } from './harness.mjs';
import { withMailServers } from './mail_servers.mjs';

const kTestTimeout = 240_000;

async function submit(page, buttonName) {
  await Promise.all([
    page.waitForNavigation(),
    page.getByRole('button', { name: buttonName, exact: true }).click(),
  ]);
}

async function follow(page, linkName) {
  await Promise.all([
    page.waitForNavigation(),
    page.getByRole('link', { name: linkName, exact: true }).first().click(),
  ]);
}

async function doneText(page) {
  return (await page.locator('.done').innerText()).trim();
}

// Users "User i" with password "pw"; the ids of the first and of the last one.
function fillUsers(site, count) {
  const out = execFileSync(path.join(BUILD_DIR, 'nimbexctl'),
                           ['fill', site.root, '--users', String(count), '--groups', '1',
                            '--password', 'pw'], { encoding: 'utf8', timeout: 30_000 });
  const [, first, last] = /users (\d+)-(\d+)/.exec(out);
  return [Number(first), Number(last)];
}

async function logIn(context, site, id) {
  const response = await context.request.post(site.url('/nimbex.exe'), {
    form: { page: 'index', _System: 'Login', _Login: '1', _ID: String(id), Password: 'pw' },
    maxRedirects: 0,
  });
  assert.ok(response.status() < 400, `login of ${id}: ${response.status()}`);
}

// The administrator (no password set yet) enters the test servers; the user enters the
// POP3 account.
async function setUpMail(page, site, mail, account) {
  await page.goto(site.url('/nimbex.exe?page=Admin'));
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('link', { name: /^Mail servers/ }).click()]);
  await page.getByLabel('POP3 server (incoming mail)').fill(mail.pop3Setting);
  await page.getByLabel('SMTP server (outgoing mail)').fill(mail.smtpSetting);
  await submit(page, 'Save the mail servers');
  assert.equal(await doneText(page), 'Saved.');
  assert.equal(await page.getByLabel('POP3 server (incoming mail)').inputValue(), mail.pop3Setting);
  assert.equal(await page.getByLabel('SMTP server (outgoing mail)').inputValue(), mail.smtpSetting);

  await page.goto(site.url('/nimbex.exe?page=WebMailAccount'));
  await page.getByLabel('Account name on the mail server').fill(account.name);
  await page.getByLabel('Password of the account').fill(account.password);
  await submit(page, 'Save the mail account');
  assert.equal(await doneText(page), 'Saved.');
}

// A message built by Python's codecs: Japanese texts in ISO-2022-JP, as Japanese mail
// programs send them.
function japaneseMessage(attachment) {
  const script = `
import base64, sys
def word(text):
    return '=?ISO-2022-JP?B?' + base64.b64encode(text.encode('iso2022_jp')).decode() + '?='
body = '明日の会議の資料を送ります。\\r\\nよろしくお願いします。\\r\\n'.encode('iso2022_jp')
data = base64.encodebytes(bytes.fromhex(sys.argv[1])).decode().replace('\\n', '\\r\\n')
head = ('From: ' + word('田中 太郎') + ' <tanaka@example.jp>\\r\\n'
        'To: user-a@example.org, user1@example.org, user-c@example.org\\r\\n'
        'Subject: ' + word('会議の資料') + '\\r\\n'
        'Date: Wed, 23 Dec 2026 10:00:00 +0900\\r\\n'
        'Message-ID: <meeting-1@example.jp>\\r\\n'
        'MIME-Version: 1.0\\r\\n'
        'Content-Type: multipart/mixed; boundary="b1"\\r\\n\\r\\n'
        '--b1\\r\\nContent-Type: text/plain; charset=ISO-2022-JP\\r\\n'
        'Content-Transfer-Encoding: 7bit\\r\\n\\r\\n')
tail = ('\\r\\n--b1\\r\\nContent-Type: application/octet-stream; name="' + word('資料 1.bin') + '"\\r\\n'
        'Content-Disposition: attachment\\r\\nContent-Transfer-Encoding: base64\\r\\n\\r\\n'
        + data + '--b1--\\r\\n')
sys.stdout.buffer.write(head.encode() + body + tail.encode())
`;
  return execFileSync('/usr/bin/python3', ['-c', script, attachment.toString('hex')]);
}

function htmlMessage(port) {
  return [
    'From: News <news@example.com>', 'To: user1@example.org', 'Subject: Newsletter',
    'Date: Tue, 22 Dec 2026 09:00:00 +0000', 'MIME-Version: 1.0',
    'Content-Type: text/html; charset=us-ascii', '',
    '<html><head><style>@import url(http://127.0.0.1:' + port + '/style.css);</style></head>',
    '<body><p>Hello from the news.</p>',
    '<script>window.parent.mailScriptRan = 1; window.mailScriptRan = 1;</script>',
    '<img src="http://127.0.0.1:' + port + '/pixel.png" alt="pixel">',
    '<form action="http://127.0.0.1:' + port + '/form"><input name="q"></form>',
    '</body></html>', '',
  ].join('\r\n');
}

function plainMessage(n, date) {
  return [
    `From: Sender ${n} <sender${n}@example.com>`, 'To: user1@example.org',
    `Subject: Message ${n}`, `Date: ${date}`, `Message-ID: <m${n}@example.com>`, '',
    `This is message ${n}.`, '',
  ].join('\r\n');
}

// An HTTP server on loopback that only counts what asks for it: the "remote" site an
// HTML message points at.
async function startCounter() {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    res.end('');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { hits, port: server.address().port, close: () => new Promise((r) => server.close(r)) };
}

test('fetch, read a Japanese message and its attachment, an HTML message kept inert, reply, ' +
     'send a file, file into a folder', { timeout: kTestTimeout },
     () => withSiteAndPage(async (site, page) => withMailServers({ user1: 'pop-secret-1' },
                                                                async (mail) => {
  const [user, other] = fillUsers(site, 2);
  const remote = await startCounter();
  try {
    await logIn(page.context(), site, user);
    await setUpMail(page, site, mail, { name: 'user1', password: 'pop-secret-1' });
    // The password is never written back into a page.
    assert.equal(await page.getByLabel('Password of the account').inputValue(), '');
    assert.doesNotMatch(await page.content(), /pop-secret-1/);
    assert.equal(await page.getByLabel('Account name on the mail server').inputValue(), 'user1');
    await saveScreenshot(page, 'webmail-account');

    const attachment = Buffer.from(Array.from({ length: 256 }, (_, i) => i));
    await mail.deliver('user1', plainMessage(1, 'Mon, 21 Dec 2026 08:00:00 +0000'));
    await mail.deliver('user1', htmlMessage(remote.port));
    await mail.deliver('user1', japaneseMessage(attachment));

    await page.goto(site.url('/nimbex.exe?page=WebMailIndex'));
    assert.equal(await page.locator('h1').innerText(), 'Inbox');
    await submit(page, 'Fetch new mail');
    assert.equal(await doneText(page), 'Your mail was fetched.');
    const subjects = await page.locator('tbody tr td:nth-child(3)').allInnerTexts();
    assert.deepEqual(subjects, ['会議の資料', 'Newsletter', 'Message 1'], 'newest first');
    assert.deepEqual(await page.locator('tbody tr td:nth-child(2)').allInnerTexts(),
                     ['田中 太郎', 'News', 'Sender 1']);
    await saveScreenshot(page, 'webmail-inbox');

    // The Japanese message, its text and its attachment under its decoded name.
    await follow(page, '会議の資料');
    assert.equal(await page.locator('h1').innerText(), '会議の資料');
    const text = await page.locator('.mail-text').innerText();
    assert.match(text, /明日の会議の資料を送ります。/);
    assert.match(await page.locator('.mail-head').innerText(), /田中 太郎 <tanaka@example\.jp>/);
    const link = page.getByRole('link', { name: '資料_1.bin' });
    const partHref = await link.getAttribute('href');
    const download = await page.request.get(site.url('/' + partHref));
    assert.equal(download.status(), 200);
    assert.deepEqual(Buffer.from(await download.body()), attachment);
    const disposition = download.headers()['content-disposition'];
    assert.match(disposition, /^attachment; filename="[^"\\\/]*"; filename\*=Shift_JIS''/);
    const encoded = disposition.split("Shift_JIS''")[1];
    const bytes = Buffer.from(encoded.replace(/%([0-9A-F]{2})/g, (_, h) => String.fromCharCode(
      parseInt(h, 16))), 'latin1');
    assert.equal(new TextDecoder('shift_jis').decode(bytes), '資料_1.bin');
    await saveScreenshot(page, 'webmail-read-japanese');

    // Reply to all: the sender answers, the other recipients are copied, without oneself.
    await follow(page, 'Reply to all');
    assert.match(await page.getByLabel('To', { exact: true }).inputValue(), /tanaka@example\.jp/);
    assert.equal(await page.getByLabel('Cc', { exact: true }).inputValue(),
                 'user-a@example.org, user-c@example.org');
    await page.goBack();
    await follow(page, 'Reply');
    assert.equal(await page.getByLabel('Subject').inputValue(), 'Re: 会議の資料');
    assert.equal(await page.getByLabel('Cc', { exact: true }).inputValue(), '');
    assert.match(await page.getByLabel('Message').inputValue(), /^> 明日の会議の資料を送ります。/m);
    await page.getByLabel('Message').press('Control+Home');
    await page.getByLabel('Message').pressSequentially('Thank you.\n');
    await saveScreenshot(page, 'webmail-reply');
    await submit(page, 'Send the message');
    assert.equal(await doneText(page), 'The message was sent.');
    assert.match(await page.locator('main').innerText(), /Re: 会議の資料/);
    const reply = await mail.readSent(1);
    assert.equal(reply.subject, 'Re: 会議の資料');
    assert.match(reply.to, /tanaka@example\.jp/);
    assert.match(reply.from, /user1@example\.org/);
    assert.match(reply.body, /^Thank you\./);
    assert.match(reply.body, /> 明日の会議の資料を送ります。/);
    assert.match(mail.sentMessages()[0].toString('latin1'), /^References: <meeting-1@example\.jp>/m);

    // The HTML message is shown as text: its script does not run, nothing is fetched.
    await page.goto(site.url('/nimbex.exe?page=WebMailIndex'));
    await follow(page, 'Newsletter');
    await page.waitForLoadState('load');
    assert.match(await page.locator('main').innerText(), /<script>window\.parent\.mailScriptRan/);
    assert.equal(await page.evaluate(() => window.mailScriptRan), undefined);
    assert.equal(await page.locator('main img, main iframe, main form[action*="127.0.0.1"]').count(), 0);
    await page.waitForTimeout(300);
    assert.deepEqual(remote.hits, [], 'nothing was loaded from the addresses in the message');
    await saveScreenshot(page, 'webmail-read-html');

    // A new message with a file attached, read back from the SMTP server.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nimbex-webmail-'));
    const plan = path.join(dir, 'quay-plan.txt');
    fs.writeFileSync(plan, 'first plan of the quay\n');
    await page.goto(site.url('/nimbex.exe?page=WebMailCompose'));
    assert.equal(await page.getByLabel('Subject').inputValue(), '', 'the sent draft is gone');
    await page.getByLabel('To', { exact: true }).fill('bob@example.org');
    await page.getByLabel('Subject').fill('Plans');
    await page.getByLabel('Message').fill('The plan is attached.');
    await page.getByLabel(/File to attach/).setInputFiles(plan);
    await submit(page, 'Attach the file');
    assert.equal(await doneText(page), 'The attachments were changed.');
    assert.equal(await page.getByLabel('Subject').inputValue(), 'Plans', 'the draft was kept');
    assert.equal(await page.getByRole('button', { name: 'Remove quay-plan.txt' }).count(), 1);
    await saveScreenshot(page, 'webmail-compose-attachment');
    await submit(page, 'Send the message');
    assert.equal(await doneText(page), 'The message was sent.');
    const sent = await mail.readSent(2);
    assert.equal(sent.subject, 'Plans');
    assert.match(sent.to, /bob@example\.org/);
    assert.match(sent.body, /The plan is attached\./);
    assert.equal(sent.attachments.length, 1);
    assert.equal(sent.attachments[0].name, 'quay-plan.txt');
    assert.equal(sent.attachments[0].content.toString(), 'first plan of the quay\n');
    await follow(page, 'Plans');
    assert.match(await page.locator('main').innerText(), /quay-plan\.txt/);
    await saveScreenshot(page, 'webmail-sent');

    // A folder, and the newsletter filed into it.
    await page.goto(site.url('/nimbex.exe?page=WebMailFolders'));
    await page.getByLabel('Name', { exact: true }).fill('Newsletters');
    await submit(page, 'Add the folder');
    assert.equal(await doneText(page), 'Added.');
    await page.goto(site.url('/nimbex.exe?page=WebMailIndex'));
    await page.getByLabel('Pick Newsletter').check();
    await page.getByLabel('Move the picked messages to').selectOption({ label: 'Newsletters' });
    await submit(page, 'Move');
    assert.equal(await doneText(page), 'Moved.');
    assert.deepEqual(await page.locator('tbody tr td:nth-child(3)').allInnerTexts(),
                     ['会議の資料', 'Message 1']);
    await page.goto(site.url('/nimbex.exe?page=WebMailFolders'));
    await follow(page, 'Newsletters');
    assert.equal(await page.locator('h1').innerText(), 'Newsletters');
    assert.deepEqual(await page.locator('tbody tr td:nth-child(3)').allInnerTexts(), ['Newsletter']);
    await saveScreenshot(page, 'webmail-folder');
    await page.goto(site.url('/nimbex.exe?page=WebMailFolders'));
    await page.getByLabel('New name of Newsletters').fill('News letters');
    await submit(page, 'Rename');
    assert.equal(await doneText(page), 'Saved.');
    assert.equal(await page.locator('main h2 a').first().innerText(), 'News letters');

    // A message without a recipient is refused on an error page that leads back to the form.
    await page.goto(site.url('/nimbex.exe?page=WebMailCompose'));
    await page.getByLabel('Subject').fill('Nobody');
    await submit(page, 'Send the message');
    assert.equal(await page.locator('h1').innerText(), 'No usable recipient');
    assert.equal(await page.locator('header.bar').count(), 1);
    await saveScreenshot(page, 'webmail-error-receiver');
    await follow(page, 'Back to the form');
    assert.equal(await page.locator('h1').innerText(), 'Write a message');

    await page.setViewportSize({ width: 390, height: 844 });
    for (const query of ['WebMailIndex', 'WebMailSent', 'WebMailCompose', 'WebMailFolders']) {
      await page.goto(site.url(`/nimbex.exe?page=${query}`));
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth > innerWidth);
      assert.equal(overflow, false, `${query} fits a phone`);
    }
    await page.goto(site.url('/nimbex.exe?page=WebMailIndex'));
    await follow(page, '会議の資料');
    const readHref = page.url().replace(site.origin, '');
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > innerWidth), false);
    await saveScreenshot(page, 'webmail-read-phone');

    // Deleting the folder deletes the message filed in it.
    await page.goto(site.url('/nimbex.exe?page=WebMailFolders'));
    await submit(page, 'Delete News letters with its messages');
    assert.equal(await doneText(page), 'Deleted.');
    assert.match(await page.locator('main').innerText(), /No folders yet\./);

    // Another user naming the same ids sees none of it.
    const stranger = await page.context().browser().newContext();
    await logIn(stranger, site, other);
    const strangerPage = await stranger.newPage();
    await strangerPage.goto(site.url(readHref));
    assert.equal(await strangerPage.locator('h1').innerText(), 'No such message');
    const part = await stranger.request.get(site.url('/' + partHref));
    assert.notDeepEqual(Buffer.from(await part.body()), attachment);
    await stranger.close();
  } finally {
    await remote.close();
  }
})));

test('a long inbox pages newest first, 50 a page; a message too large to fetch is deleted ' +
     'on the server', { timeout: kTestTimeout },
     () => withSiteAndPage(async (site, page) => withMailServers({ user1: 'pw2' }, async (mail) => {
  const [user] = fillUsers(site, 1);
  await logIn(page.context(), site, user);
  await setUpMail(page, site, mail, { name: 'user1', password: 'pw2' });
  for (let n = 1; n <= 60; ++n) {
    const minute = String(n % 60).padStart(2, '0');
    const hour = String(8 + Math.floor(n / 60)).padStart(2, '0');
    await mail.deliver('user1', plainMessage(n, `Mon, 21 Dec 2026 ${hour}:${minute}:00 +0000`));
  }
  const big = plainMessage(99, 'Mon, 21 Dec 2026 07:00:00 +0000').replace(
    'This is message 99.', 'x'.repeat(76).concat('\r\n').repeat(8000));
  await mail.deliver('user1', big);

  await page.goto(site.url('/nimbex.exe?page=WebMailIndex'));
  await submit(page, 'Fetch new mail');
  const subjects = () => page.locator('tbody tr td:nth-child(3)').allInnerTexts();
  const first = await subjects();
  assert.equal(first.length, 50);
  assert.equal(first[0], 'Message 60');
  assert.equal(first[49], 'Message 11');
  await submit(page, 'Older messages');
  assert.deepEqual(await subjects(), Array.from({ length: 10 }, (_, i) => `Message ${10 - i}`));
  assert.equal(await page.getByRole('button', { name: 'Older messages' }).count(), 0);
  await submit(page, 'Newer messages');
  assert.deepEqual(await subjects(), first);

  // The top page says what still waits on the server: the large message.
  await page.goto(site.url('/nimbex.exe'));
  assert.equal(await page.getByRole('link', { name: 'New messages on the mail server: 1' }).count(), 1);
  await page.goto(site.url('/nimbex.exe?page=WebMailIndex'));

  // The large message stayed on the server and is listed; deleting it there empties the list.
  await follow(page, 'Too large to fetch (1)');
  assert.match(await page.locator('tbody').innerText(), /Message 99/);
  await saveScreenshot(page, 'webmail-too-large');
  await page.getByLabel('Pick Message 99').check();
  await submit(page, 'Delete the picked messages from the server');
  assert.equal(await doneText(page), 'Deleted.');
  assert.match(await page.locator('main').innerText(), /No message is waiting on the server/);
  await page.goto(site.url('/nimbex.exe?page=WebMailIndex'));
  await submit(page, 'Fetch new mail');
  assert.equal(await page.getByRole('link', { name: /Too large to fetch/ }).count(), 0);
  assert.equal((await subjects()).length, 50, 'nothing new arrived, nothing was lost');
  await page.goto(site.url('/nimbex.exe'));
  assert.match(await page.locator('main').innerText(), /No new mail on the server\./);
})));
