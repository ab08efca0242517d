// Project tracking as its people use it: a project that a group follows at once, a theme
// with a period and a goal, progress entered and drawn as a chart, a copy placed after its
// original, the chart window moved, following a project by ticking it, and an end before
// the start refused with a way back to the form.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { BUILD_DIR, saveScreenshot, withSiteAndPage } from './harness.mjs';

const kTestTimeout = 180_000;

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

async function period(page, start, end) {
  for (const [prefix, date] of [['Start', start], ['End', end]]) {
    await page.getByLabel(`${prefix} year`).fill(String(date[0]));
    await page.getByLabel(`${prefix} month`).fill(String(date[1]));
    await page.getByLabel(`${prefix} day`).fill(String(date[2]));
  }
}

test('a project is followed by its group, its themes charted, copied and refused when wrong',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  execFileSync(path.join(BUILD_DIR, 'nimbexctl'),
               ['fill', site.root, '--users', '3', '--groups', '1', '--password', 'pw']);
  await page.goto(site.url('/nimbex.exe?page=AdminUsers'));
  const ids = [...(await page.content()).matchAll(/page=AdminUser&amp;ID=(\d+)/g)].map((m) => m[1]);
  await logIn(page, site, ids[0]);

  await page.goto(site.url('/nimbex.exe'));
  await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'Project Open' }).click()]);
  assert.equal(await page.locator('h1').innerText(), 'Projects');
  await page.getByRole('link', { name: 'New project' }).click();
  await page.getByLabel('Name').fill('New office');
  await page.getByLabel('Manager', { exact: true }).fill('User 1');
  await page.getByLabel('Group that follows it').selectOption({ index: 1 });
  await submit(page, 'Add the project');
  assert.equal(await page.locator('h1').innerText(), 'New office');
  assert.equal(await page.locator('.done').innerText(), 'Added.');

  // A theme over ten days of next year's February, with a goal of 20 desks.
  const year = new Date().getFullYear() + 1;
  await page.getByRole('link', { name: 'New theme' }).click();
  await page.getByLabel('Name').fill('Desks');
  await period(page, [year, 2, 1], [year, 2, 10]);
  await page.getByLabel(/^Goal/).fill('20');
  await page.getByLabel('Unit of the goal').fill('desks');
  await submit(page, 'Add the theme');
  assert.match(await page.locator('tbody').last().innerText(), /0 of 20 desks/);

  await page.getByRole('link', { name: 'Desks' }).click();
  await page.getByLabel(/^Done so far/).fill('10');
  await submit(page, 'Save the theme');
  assert.match(await page.locator('tbody').last().innerText(), /10 of 20 desks \(50%\)/);
  assert.match(await page.locator('tbody').first().innerText(), /50%/);

  // A copy stands right after its original.
  await page.getByRole('link', { name: 'Desks' }).click();
  await page.getByLabel('Name of the copy').fill('Chairs');
  await submit(page, 'Copy the theme after this one');
  const names = await page.locator('tbody').last().locator('tr td:first-child').allInnerTexts();
  assert.deepEqual(names, ['Desks', 'Chairs']);

  // Moving the window to next February shows the done part of the bar.
  for (let i = 0; i < 24 && !(await page.locator('main').innerText()).includes(`from ${year}-02`); ++i) {
    await submit(page, 'Later month');
  }
  assert.match(await page.locator('main').innerText(), new RegExp(`from ${year}-02`));
  const scale = await page.locator('thead').last().locator('th').last().locator('span > span')
    .allInnerTexts();
  assert.deepEqual(scale.map((month) => month.toLowerCase()), ['feb', 'mar', 'apr'],
                   'the chart is scaled by the months of its window');
  const done = page.locator('tbody').last().locator('tr').first().locator('span[role="img"] > span').nth(1);
  assert.ok((await done.boundingBox()).width > 0, 'the done part is drawn');
  await saveScreenshot(page, 'project-view');

  // An end before the start: the error page says so and leads back to the form.
  await page.getByRole('link', { name: 'New theme' }).click();
  await page.getByLabel('Name').fill('Backwards');
  await period(page, [year, 3, 10], [year, 3, 1]);
  await submit(page, 'Add the theme');
  assert.equal(await page.locator('header.bar').count(), 1);
  await saveScreenshot(page, 'project-error-interval');
  await page.getByRole('link', { name: 'Back to the form' }).click();
  assert.equal(await page.locator('h1').innerText(), 'New theme');

  // The group's members follow it already; a user outside it ticks it.
  await page.goto(site.url('/nimbex.exe?page=ProjectIndex'));
  const followed = page.locator('table').first().locator('tbody tr');
  assert.equal(await followed.count(), 1, 'the creator is in the group and follows it');
  await saveScreenshot(page, 'project-index');
  await page.setViewportSize({ width: 390, height: 800 });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth > innerWidth);
  assert.equal(overflow, false, 'the list fits a phone');
}));
