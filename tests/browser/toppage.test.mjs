// The personal top page: a user's panels follow the site's columns at first, can be moved
// and hidden from the arrangement page and set back; the to-do panel shows open items; the
// module list can be hidden; personal links take safe addresses only.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { BUILD_DIR, saveScreenshot, withSiteAndPage } from './harness.mjs';

const kTestTimeout = 180_000;

async function submit(page, button) {
  await Promise.all([page.waitForNavigation(), button.click()]);
}

async function logIn(page, site, id) {
  const response = await page.request.post(site.url('/nimbex.exe'), {
    form: { page: 'index', _System: 'Login', _Login: '1', _ID: String(id), Password: 'pw' },
    maxRedirects: 0,
  });
  assert.ok(response.status() < 400, `login of ${id}: ${response.status()}`);
}

async function leftPanels(page) {
  return page.locator('.columns > div').first().locator('h2').allInnerTexts();
}

test('a user arranges the top page, sees open to-do items and keeps links',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  execFileSync(path.join(BUILD_DIR, 'nimbexctl'),
               ['fill', site.root, '--users', '2', '--groups', '1', '--password', 'pw']);
  await page.goto(site.url('/nimbex.exe?page=AdminUsers'));
  const ids = [...(await page.content()).matchAll(/page=AdminUser&amp;ID=(\d+)/g)].map((m) => m[1]);
  await logIn(page, site, ids[0]);

  // An open to-do item shows on the top page.
  await page.goto(site.url('/nimbex.exe?page=ToDoEntry'));
  await page.getByLabel('Item', { exact: true }).fill('Book the meeting room');
  await submit(page, page.getByRole('button', { name: 'Add the item' }));
  await page.goto(site.url('/nimbex.exe'));
  const before = await leftPanels(page);
  assert.ok(before.includes('To-do') && before.includes('Projects'), before.join(','));
  assert.equal(await page.getByRole('link', { name: 'Book the meeting room' }).count(), 1);
  assert.equal(await page.locator('ul[aria-label="This week"] > li').count(), 7,
               'the schedule panel shows the seven days of this week');
  await saveScreenshot(page, 'toppage');

  // Move the to-do panel up and hide the projects panel.
  await page.getByRole('link', { name: 'Arrange this page' }).click();
  await submit(page, page.getByRole('button', { name: 'Move ToDo up' }));
  assert.equal(await page.locator('.done').innerText(), 'Saved.');
  await submit(page, page.getByRole('button', { name: 'Show or hide Project' }));
  await page.goto(site.url('/nimbex.exe'));
  const after = await leftPanels(page);
  assert.ok(after.indexOf('To-do') >= 0 && !after.includes('Projects'), after.join(','));

  // Hide the module list, add a link, refuse a script address.
  await page.goto(site.url('/nimbex.exe?page=TopPageSetting'));
  await submit(page, page.getByRole('button', { name: 'Hide the module list' }));
  await page.getByLabel('Link name').fill('Handbook');
  await page.getByLabel('Link address').fill('https://handbook.example/');
  await submit(page, page.getByRole('button', { name: 'Add the link' }));
  await page.getByLabel('Link name').fill('Trap');
  await page.getByLabel('Link address').fill('javascript:alert(1)');
  await submit(page, page.getByRole('button', { name: 'Add the link' }));
  assert.equal(await page.locator('header.bar').count(), 1, 'the error page keeps the bar');
  await page.goto(site.url('/nimbex.exe'));
  assert.equal(await page.getByRole('heading', { name: 'Modules' }).count(), 0);
  assert.equal(await page.getByRole('link', { name: 'Handbook' }).getAttribute('href'),
               'https://handbook.example/');
  assert.equal(await page.getByRole('link', { name: 'Trap' }).count(), 0);

  // Back to the site's arrangement.
  await page.goto(site.url('/nimbex.exe?page=TopPageSetting'));
  await submit(page, page.getByRole('button', { name: "Back to the site's arrangement" }));
  await page.goto(site.url('/nimbex.exe'));
  assert.deepEqual(await leftPanels(page), before);
  await page.setViewportSize({ width: 390, height: 800 });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth > innerWidth);
  assert.equal(overflow, false, 'the top page fits a phone');
  await saveScreenshot(page, 'toppage-phone');
}));
