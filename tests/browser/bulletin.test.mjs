// The bulletin board as its people use it: the administrator makes an open and a group-only
// board; a member posts with an attachment and follows up; someone outside the group never
// sees the group's board, articles or files; a guest posts; old articles are purged by date.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { saveScreenshot, withSiteAndPage } from './harness.mjs';
import { addPeople, fitsPhone, logIn, logOut, numberIn, submit } from './posting_site.mjs';

const kTestTimeout = 240_000;

async function addBoard(page, site, name, openTo) {
  await page.goto(site.url('/nimbex.exe?page=AdminBulletin'));
  await page.getByLabel('Name', { exact: true }).last().fill(name);
  await page.locator('#new-board-group').selectOption({ label: openTo });
  await submit(page, 'Add the board');
  assert.equal(await page.getByRole('status').innerText(), 'Added.');
}

test('members post, follow up and download; others never see a group board',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  const people = await addPeople(page, site);
  await addBoard(page, site, 'News', 'Everyone');
  await addBoard(page, site, 'Staff room', 'Staff');
  await saveScreenshot(page, 'bulletin-admin');
  assert.ok(await fitsPhone(page), 'the board administration fits 390 px');

  // Ann, a member of Staff, sees both boards and posts with a file.
  await logIn(page, site, people.Ann, 'ann-pw');
  await page.goto(site.url('/nimbex.exe?page=BulletinIndex'));
  assert.deepEqual(await page.locator('main table tbody td:first-child a').allInnerTexts(),
                   ['News', 'Staff room']);
  await page.getByRole('link', { name: 'News' }).click();
  const news = await numberIn(page.getByRole('link', { name: 'Post an article' }), 'BID');
  await page.getByRole('link', { name: 'Post an article' }).click();
  await page.getByLabel('Subject').fill('Summer party');
  await page.getByLabel('Text').fill('On Friday.\nBring a friend.');
  await page.getByLabel('Attach a file').setInputFiles(
      { name: 'map.txt', mimeType: 'text/plain', buffer: Buffer.from('turn left at the lake') });
  await saveScreenshot(page, 'bulletin-post');
  assert.ok(await fitsPhone(page), 'the post form fits 390 px');
  await submit(page, 'Post');
  assert.equal(await page.locator('h1').innerText(), 'Summer party');
  assert.equal(await page.getByRole('status').innerText(), 'Added.');
  assert.equal(await page.locator('.contents').innerText(), 'On Friday.\nBring a friend.');
  const file = page.getByRole('link', { name: 'map.txt' });
  const fileUrl = site.url('/' + await file.getAttribute('href'));
  const download = await page.context().request.get(fileUrl);
  assert.equal(await download.text(), 'turn left at the lake');
  assert.match(download.headers()['content-disposition'], /attachment; filename="map.txt"/);
  await saveScreenshot(page, 'bulletin-article');
  assert.ok(await fitsPhone(page), 'the article fits 390 px');

  // A follow-up starts from the article's subject and quoted text.
  await page.getByRole('link', { name: 'Follow up' }).click();
  assert.equal(await page.getByLabel('Subject').inputValue(), 'Re: Summer party');
  assert.equal(await page.getByLabel('Text').inputValue(), '> On Friday.\n> Bring a friend.');
  await page.getByLabel('Text').fill('I will come.');
  await submit(page, 'Post');
  assert.equal(await page.locator('h1').innerText(), 'Re: Summer party');

  // And one article in the group's board.
  await page.goto(site.url('/nimbex.exe?page=BulletinIndex'));
  await page.getByRole('link', { name: 'Staff room' }).click();
  const staff = await numberIn(page.getByRole('link', { name: 'Post an article' }), 'BID');
  await page.getByRole('link', { name: 'Post an article' }).click();
  await page.getByLabel('Subject').fill('Salaries');
  await page.getByLabel('Text').fill('Staff only.');
  await page.getByLabel('Attach a file').setInputFiles(
      { name: 'pay.txt', mimeType: 'text/plain', buffer: Buffer.from('secret figures') });
  await submit(page, 'Post');
  const secretUrl = site.url('/' + await page.getByRole('link', { name: 'pay.txt' })
                                             .getAttribute('href'));
  const secretArticle = page.url();
  await page.goto(site.url(`/nimbex.exe?page=BulletinBoard&BID=${news}`));
  assert.deepEqual(await page.locator('main table tbody td:first-child a').allInnerTexts(),
                   ['Re: Summer party', 'Summer party'], 'newest first');
  await saveScreenshot(page, 'bulletin-board');
  assert.ok(await fitsPhone(page), 'the board fits 390 px');
  await page.goto(site.url('/nimbex.exe'));
  assert.match(await page.locator('.news').first().innerText(), /Salaries/);
  await logOut(page);

  // Bob is not in Staff: no board, no article, no file, not on the top page.
  await logIn(page, site, people.Bob, 'bob-pw');
  assert.doesNotMatch(await page.locator('main').innerText(), /Salaries/);
  assert.match(await page.locator('.news').first().innerText(), /Summer party/);
  await page.goto(site.url('/nimbex.exe?page=BulletinIndex'));
  assert.deepEqual(await page.locator('main table tbody td:first-child a').allInnerTexts(),
                   ['News']);
  await saveScreenshot(page, 'bulletin-index-outsider');
  await page.goto(site.url(`/nimbex.exe?page=BulletinBoard&BID=${staff}`));
  assert.equal(await page.locator('h1').innerText(), 'Board not found');
  await page.goto(secretArticle);
  assert.equal(await page.locator('h1').innerText(), 'Article not found');
  assert.doesNotMatch(await page.locator('main').innerText(), /Staff only/);
  const refused = await page.context().request.get(secretUrl);
  assert.doesNotMatch(await refused.text(), /secret figures/);
  await page.goto(site.url(`/nimbex.exe?page=BulletinPost&BID=${staff}`));
  assert.equal(await page.locator('h1').innerText(), 'Board not found');
  assert.deepEqual(errors, []);
}));

test('a guest posts where the page allows it, and old articles are purged by date',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  await addBoard(page, site, 'Lobby', 'Everyone');
  await page.goto(site.url('/nimbex.exe?page=BulletinIndex'));
  await page.getByRole('link', { name: 'Lobby' }).click();
  await page.getByRole('link', { name: 'Post an article' }).click();
  assert.match(await page.locator('main').innerText(), /post as a guest/);
  await page.getByLabel('Your name').fill('Visitor');
  await page.getByLabel('Subject').fill('Hello from outside');
  await page.getByLabel('Text').fill('Nice site.');
  await saveScreenshot(page, 'bulletin-guest-post');
  await submit(page, 'Post');
  assert.equal(await page.locator('h1').innerText(), 'Hello from outside');
  assert.match(await page.locator('main .hint').first().innerText(), /^Visitor/);

  // A post without a subject gets the error page, which leads back.
  await page.goto(page.url().replace(/page=BulletinArticle.*/, 'page=BulletinIndex'));
  await page.getByRole('link', { name: 'Lobby' }).click();
  const lobby = await numberIn(page.getByRole('link', { name: 'Post an article' }), 'BID');
  await page.getByRole('link', { name: 'Post an article' }).click();
  await page.getByLabel('Your name').fill('Visitor');
  await page.getByLabel('Subject').fill(' ');
  await page.getByLabel('Text').fill('no subject');
  await submit(page, 'Post');
  assert.equal(await page.getByRole('link', { name: 'Back to the form' }).count(), 1);
  await saveScreenshot(page, 'bulletin-error');

  // Purging up to yesterday keeps today's article; up to tomorrow removes it.
  const now = new Date();
  for (const [offset, left] of [[-1, 1], [1, 0]]) {
    const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() + offset);
    await page.goto(site.url('/nimbex.exe?page=AdminBulletin'));
    await page.getByLabel('Board', { exact: true }).selectOption({ label: 'Lobby' });
    await page.getByLabel('Year').fill(String(day.getFullYear()));
    await page.getByLabel('Month').fill(String(day.getMonth() + 1));
    await page.getByLabel('Day').fill(String(day.getDate()));
    await submit(page, 'Delete the older articles');
    assert.equal(await page.getByRole('status').innerText(), 'Deleted.');
    await page.goto(site.url(`/nimbex.exe?page=BulletinBoard&BID=${lobby}`));
    assert.equal(await page.locator('main table tbody tr').count(), left, `purge to ${day}`);
  }
  assert.match(await page.locator('main').innerText(), /No articles on this board yet/);
}));
