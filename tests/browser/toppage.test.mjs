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
  // Six followed projects: the panel shows the first five and leads to the rest.
  const pids = [];
  for (let i = 1; i <= 6; ++i) {
    const made = await page.request.post(site.url('/nimbex.exe'), {
      form: { page: 'ProjectEntry', Name: `Plan ${i}` }, maxRedirects: 0,
    });
    pids.push(/ID=(\d+)/.exec(made.headers().location)[1]);
  }
  await page.request.post(site.url('/nimbex.exe'), {
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    data: `page=ProjectIndex&${pids.map((pid) => `PID=${pid}`).join('&')}`, maxRedirects: 0,
  });
  await page.goto(site.url('/nimbex.exe'));
  const projects = page.locator('h2:has(a:text("Projects")) + ul > li');
  assert.deepEqual(await projects.locator('a').allInnerTexts(),
                   ['Plan 1', 'Plan 2', 'Plan 3', 'Plan 4', 'Plan 5']);
  assert.equal(await page.getByRole('link', { name: 'All projects I follow' }).count(), 1);
  const before = await leftPanels(page);
  assert.ok(before.includes('To-do') && before.includes('Projects'), before.join(','));
  assert.equal(await page.getByRole('link', { name: 'Book the meeting room' }).count(), 1);
  const days = page.locator('ul[aria-label="Today and the next six days"] > li');
  assert.equal(await days.count(), 7, 'the schedule panel shows today and the next six days');
  assert.match(await days.first().innerText(), /^Today, /);
  assert.equal(await days.first().getAttribute('aria-current'), 'date');
  await saveScreenshot(page, 'toppage');

  // Move the to-do panel up and hide the projects panel.
  await page.getByRole('link', { name: 'Arrange this page' }).click();
  await submit(page, page.getByRole('button', { name: 'Move ToDo up' }));
  assert.equal(await page.locator('.done').innerText(), 'Saved.');
  await submit(page, page.getByRole('button', { name: 'Show or hide Project' }));
  await page.goto(site.url('/nimbex.exe'));
  const after = await leftPanels(page);
  assert.ok(after.indexOf('To-do') >= 0 && !after.includes('Projects'), after.join(','));

  // Hide the schedule panel and show it again; the page says which it is.
  await page.goto(site.url('/nimbex.exe?page=TopPageSetting'));
  await submit(page, page.getByRole('button', { name: 'Hide the schedule panel' }));
  assert.match(await page.locator('main').innerText(), /The schedule panel is hidden/);
  await page.goto(site.url('/nimbex.exe'));
  assert.ok(!(await leftPanels(page)).includes('Schedule'));
  await page.goto(site.url('/nimbex.exe?page=TopPageSetting'));
  await submit(page, page.getByRole('button', { name: 'Show the schedule panel' }));

  // Hide the module list, add two links and put the second first, refuse a script address.
  await submit(page, page.getByRole('button', { name: 'Hide the module list' }));
  for (const [name, address] of [['Handbook', 'https://handbook.example/'],
                                 ['Canteen', 'nimbex.exe?page=ToDoIndex']]) {
    await page.getByLabel('Link name').fill(name);
    await page.getByLabel('Link address').fill(address);
    await submit(page, page.getByRole('button', { name: 'Add the link' }));
  }
  await submit(page, page.getByRole('button', { name: 'Move Canteen up' }));
  await page.getByLabel('Link name').fill('Trap');
  await page.getByLabel('Link address').fill('javascript:alert(1)');
  await submit(page, page.getByRole('button', { name: 'Add the link' }));
  assert.equal(await page.locator('header.bar').count(), 1, 'the error page keeps the bar');
  await page.goto(site.url('/nimbex.exe'));
  assert.equal(await page.getByRole('heading', { name: 'Modules' }).count(), 0);
  assert.equal(await page.getByRole('link', { name: 'Handbook' }).getAttribute('href'),
               'https://handbook.example/');
  assert.equal(await page.getByRole('link', { name: 'Trap' }).count(), 0);
  assert.deepEqual(await page.locator('h2:text("My links") + ul a').allInnerTexts(),
                   ['Canteen', 'Handbook']);
  // With the module list hidden, the columns' headings lead to every module whose panel
  // is not hidden (the projects' panel was, above).
  const headings = await page.locator('.columns h2 a').evaluateAll(
    (links) => links.map((a) => new URL(a.href).searchParams.get('page')));
  assert.ok(!headings.includes('ProjectIndex'));
  for (const start of ['ScheduleIndex', 'WhereIndex', 'ToDoIndex', 'WebMailIndex',
                       'BulletinIndex', 'ForumIndex', 'CabinetIndex', 'ReserveIndex',
                       'AddressIndex']) {
    assert.ok(headings.includes(start), `${start} is reached from the top page: ${headings}`);
  }

  // A link removed is gone from the top page.
  await page.goto(site.url('/nimbex.exe?page=TopPageSetting'));
  await submit(page, page.getByRole('button', { name: 'Remove Handbook' }));
  await page.goto(site.url('/nimbex.exe'));
  assert.deepEqual(await page.locator('h2:text("My links") + ul a').allInnerTexts(), ['Canteen']);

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

test('the administrator orders the site\'s columns and shared links; a forbidden module has no panel',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  execFileSync(path.join(BUILD_DIR, 'nimbexctl'),
               ['fill', site.root, '--users', '2', '--groups', '1', '--password', 'pw']);
  await page.goto(site.url('/nimbex.exe?page=AdminUsers'));
  const ids = [...(await page.content()).matchAll(/page=AdminUser&amp;ID=(\d+)/g)].map((m) => m[1]);

  // The site's left column: the to-do panel goes to the top.
  await page.goto(site.url('/nimbex.exe?page=Admin'));
  await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: /^Top page/ }).click()]);
  for (let i = 0; i < 2; ++i) await submit(page, page.getByRole('button', { name: 'Move ToDo up' }));
  assert.equal(await page.locator('.done').innerText(), 'Saved.');
  const left = page.locator('.columns > div').first().locator('tbody td:first-child');
  assert.deepEqual((await left.allInnerTexts()).slice(0, 3), ['ToDo', 'Schedule', 'Where']);

  // Two shared links from a file; the second is moved up, then the first removed.
  await page.goto(site.url('/nimbex.exe?page=AdminImport'));
  await page.getByLabel('Link file').setInputFiles({
    name: 'links.csv', mimeType: 'text/csv',
    buffer: Buffer.from('Intranet,https://intranet.example/\nHelp desk,mailto:help@example.com\n'),
  });
  await submit(page, page.getByRole('button', { name: 'Import the links' }));
  await page.goto(site.url('/nimbex.exe?page=AdminTopPage'));
  await submit(page, page.getByRole('button', { name: 'Move Help desk up' }));
  const shared = page.locator('main > .scroll tbody td:first-child');
  assert.deepEqual(await shared.allInnerTexts(), ['Help desk', 'Intranet']);
  await submit(page, page.getByRole('button', { name: 'Remove Intranet' }));
  assert.equal(await page.locator('.done').innerText(), 'Deleted.');
  assert.deepEqual(await shared.allInnerTexts(), ['Help desk']);
  await saveScreenshot(page, 'admin-toppage');

  // The bulletin board is forbidden: its panel leaves the top page, the forum's stays.
  await page.goto(site.url('/nimbex.exe?page=AdminMenus'));
  await page.getByLabel('Bulletin', { exact: true }).uncheck();
  await submit(page, page.getByRole('button', { name: 'Save', exact: true }));

  // A user's first top page follows the site's new order and shows the shared link.
  await logIn(page, site, ids[0]);
  await page.goto(site.url('/nimbex.exe'));
  assert.equal((await leftPanels(page))[0], 'To-do');
  const right = await page.locator('.columns > div').nth(1).locator('h2').allInnerTexts();
  assert.ok(!right.includes('New on the bulletin board'), right.join(','));
  assert.ok(right.includes('Latest in the forum'), right.join(','));
  assert.equal(await page.getByRole('link', { name: 'Help desk' }).getAttribute('href'),
               'mailto:help@example.com');
}));
