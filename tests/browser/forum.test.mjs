// The forum as its people use it: the administrator makes an open and a group-only forum;
// people open sessions and reply (with a file, and as a guest); the latest active sessions
// reach the top page, for subscribed forums only once someone subscribes; a group forum stays
// hidden from others; old sessions are purged by date.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { saveScreenshot, withSiteAndPage } from './harness.mjs';
import { addPeople, fitsPhone, logIn, logOut, numberIn, submit } from './posting_site.mjs';

const kTestTimeout = 240_000;

async function addForum(page, site, name, openTo) {
  await page.goto(site.url('/nimbex.exe?page=AdminForum'));
  await page.getByLabel('Name', { exact: true }).last().fill(name);
  await page.locator('#new-forum-group').selectOption({ label: openTo });
  await submit(page, 'Add the forum');
  assert.equal(await page.getByRole('status').innerText(), 'Added.');
}

async function openSession(page, site, forum, subject, text) {
  await page.goto(site.url('/nimbex.exe?page=ForumIndex'));
  await page.getByRole('link', { name: forum, exact: true }).click();
  await page.getByLabel('Subject').fill(subject);
  await page.getByLabel('Text').fill(text);
  await submit(page, 'Open the session');
  assert.equal(await page.getByRole('status').innerText(), 'Added.');
}

test('sessions, replies, subscriptions and a group forum',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  const people = await addPeople(page, site);
  await addForum(page, site, 'Talk', 'Everyone');
  await addForum(page, site, 'Hobbies', 'Everyone');
  await addForum(page, site, 'Staff talk', 'Staff');
  await saveScreenshot(page, 'forum-admin');

  await logIn(page, site, people.Ann, 'ann-pw');
  await openSession(page, site, 'Talk', 'Lunch', 'Where shall we eat?');
  await openSession(page, site, 'Hobbies', 'Chess', 'Anyone playing?');
  await openSession(page, site, 'Staff talk', 'Rota', 'Who is on call?');
  await page.goto(site.url('/nimbex.exe?page=ForumIndex'));
  await page.getByRole('link', { name: 'Talk', exact: true }).click();
  assert.ok(await fitsPhone(page), 'a forum fits 390 px');
  await saveScreenshot(page, 'forum-sessions');
  await page.getByRole('link', { name: 'Lunch' }).click();
  await page.getByLabel('Text').fill('The noodle bar.');
  await page.getByLabel('Attach a file').setInputFiles(
      { name: 'menu.txt', mimeType: 'text/plain', buffer: Buffer.from('ramen 800') });
  await submit(page, 'Post the reply');
  assert.deepEqual(await page.locator('article .contents').allInnerTexts(),
                   ['Where shall we eat?', 'The noodle bar.']);
  const menu = await page.context().request.get(
      site.url('/' + await page.getByRole('link', { name: 'menu.txt' }).getAttribute('href')));
  assert.equal(await menu.text(), 'ramen 800');
  assert.ok(await fitsPhone(page), 'a session fits 390 px');
  await saveScreenshot(page, 'forum-session');

  // The top page lists every forum's latest sessions, then only the subscribed ones.
  await page.goto(site.url('/nimbex.exe'));
  let panel = await page.locator('main').innerText();
  for (const subject of ['Lunch', 'Chess', 'Rota']) assert.match(panel, new RegExp(subject));
  await page.goto(site.url('/nimbex.exe?page=ForumIndex'));
  await page.getByLabel('Hobbies').check();
  await submit(page, 'Save the subscriptions');
  assert.equal(await page.getByRole('status').innerText(), 'Saved.');
  assert.ok(await page.getByLabel('Hobbies').isChecked());
  assert.ok(!(await page.getByLabel('Talk', { exact: true }).isChecked()));
  await saveScreenshot(page, 'forum-index');
  await page.goto(site.url('/nimbex.exe'));
  panel = await page.locator('main').innerText();
  assert.match(panel, /Chess/);
  assert.doesNotMatch(panel, /Lunch/);
  await saveScreenshot(page, 'forum-top-page');
  await page.goto(site.url('/nimbex.exe?page=ForumIndex'));
  await page.getByRole('link', { name: 'Staff talk' }).click();
  const staff = await numberIn(page.getByRole('link', { name: 'Rota' }), 'FID');
  const rota = site.url('/' + await page.getByRole('link', { name: 'Rota' }).getAttribute('href'));
  await logOut(page);

  // Bob is outside Staff: no forum, no session, not on the top page, no posting into it.
  await logIn(page, site, people.Bob, 'bob-pw');
  assert.doesNotMatch(await page.locator('main').innerText(), /Rota/);
  await page.goto(site.url('/nimbex.exe?page=ForumIndex'));
  assert.deepEqual(await page.locator('main table tbody td:first-child a').allInnerTexts(),
                   ['Talk', 'Hobbies']);
  await page.goto(rota);
  assert.equal(await page.locator('h1').innerText(), 'Session not found');
  await page.goto(site.url(`/nimbex.exe?page=ForumSessions&FID=${staff}`));
  assert.equal(await page.locator('h1').innerText(), 'Forum not found');
  // With no administrator password set every visitor counts as the administrator, so the
  // page offers Bob the deleting of both articles and of the session.
  await page.goto(site.url('/nimbex.exe?page=ForumIndex'));
  await page.getByRole('link', { name: 'Talk', exact: true }).click();
  await page.getByRole('link', { name: 'Lunch' }).click();
  assert.equal(await page.getByRole('button', { name: /Delete/ }).count(), 3);
  assert.deepEqual(errors, []);
}));

test('a guest replies, and old sessions are purged by date',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  await addForum(page, site, 'Open', 'Everyone');
  await page.goto(site.url('/nimbex.exe?page=ForumIndex'));
  await page.getByRole('link', { name: 'Open', exact: true }).click();
  await page.getByLabel('Your name').fill('Visitor');
  await page.getByLabel('Subject').fill('Question');
  await page.getByLabel('Text').fill('Is this open?');
  await submit(page, 'Open the session');
  await page.getByRole('link', { name: 'Question' }).click();
  await page.getByLabel('Your name').fill('Other visitor');
  await page.getByLabel('Text').fill('Yes.');
  await saveScreenshot(page, 'forum-guest-reply');
  await submit(page, 'Post the reply');
  assert.deepEqual(await page.locator('article h2').allInnerTexts().then(
                       (t) => t.map((s) => s.split('\n')[0].replace(/ \d{4}-.*/, ''))),
                   ['Visitor', 'Other visitor']);
  // A reply without text gets the error page, which leads back.
  await page.getByLabel('Your name').fill('Silent');
  await submit(page, 'Post the reply');
  assert.equal(await page.getByRole('link', { name: 'Back to the form' }).count(), 1);

  // Purging up to yesterday keeps today's session; up to tomorrow removes it.
  const now = new Date();
  for (const [offset, left] of [[-1, 1], [1, 0]]) {
    const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() + offset);
    await page.goto(site.url('/nimbex.exe?page=AdminForum'));
    await page.getByLabel('Forum', { exact: true }).selectOption({ label: 'Open' });
    await page.getByLabel('Year').fill(String(day.getFullYear()));
    await page.getByLabel('Month').fill(String(day.getMonth() + 1));
    await page.getByLabel('Day').fill(String(day.getDate()));
    await submit(page, 'Delete the older sessions');
    assert.equal(await page.getByRole('status').innerText(), 'Deleted.');
    await page.goto(site.url('/nimbex.exe?page=ForumIndex'));
    assert.equal(await page.locator('main table tbody td.num').first().innerText(), String(left));
  }
}));
