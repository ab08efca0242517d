// The to-do list as its people use it: the administrator allows group and shared items;
// a user reaches the list from the top page, adds items (one already late), finishes one
// and finds it among the finished items, and sends a shared item to a group, which a
// colleague finishes for both; an impossible date gets its error page and a way back.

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

async function dateFields(page, date) {
  await page.getByLabel('Limit year').fill(String(date.getFullYear()));
  await page.getByLabel('Month', { exact: true }).fill(String(date.getMonth() + 1));
  await page.getByLabel('Day', { exact: true }).fill(String(date.getDate()));
}

test('to-do items are added, finished, shared with a group and refused when impossible',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  execFileSync(path.join(BUILD_DIR, 'nimbexctl'),
               ['fill', site.root, '--users', '3', '--groups', '1', '--password', 'pw']);
  // The administration is open on a new site: the user numbers, and the module's switches.
  await page.goto(site.url('/nimbex.exe?page=AdminUsers'));
  const ids = [...(await page.content()).matchAll(/page=AdminUser&amp;ID=(\d+)/g)].map((m) => m[1]);
  assert.ok(ids.length >= 2, 'the filled users are listed');
  await page.goto(site.url('/nimbex.exe?page=AdminToDo'));
  await page.getByLabel(/members of a group/).check();
  await page.getByLabel(/one shared item/).check();
  await submit(page, 'Save the settings');
  assert.equal(await page.locator('.done').innerText(), 'Saved.');
  assert.ok(await page.getByLabel(/members of a group/).isChecked());
  assert.equal(await page.getByLabel(/for everybody/).isChecked(), false);
  await saveScreenshot(page, 'todo-admin');

  // The first user finds the list on the top page.
  await logIn(page, site, ids[0]);
  await page.goto(site.url('/nimbex.exe'));
  await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: /ToDo/ }).click()]);
  assert.equal(await page.locator('h1').innerText(), 'To-do');
  assert.match(await page.locator('.empty').innerText(), /Nothing to do/);

  const yesterday = new Date(Date.now() - 86_400_000);
  await page.getByRole('link', { name: 'New item' }).click();
  await page.getByLabel('Item', { exact: true }).fill('Send the invoices');
  await page.getByLabel('Category').fill('Office');
  await dateFields(page, yesterday);
  await page.getByLabel(/Priority/).fill('2');
  await submit(page, 'Add the item');
  assert.equal(await page.locator('.done').innerText(), 'Added.');
  await page.getByRole('link', { name: 'New item' }).click();
  await page.getByLabel('Item', { exact: true }).fill('Water the plants');
  await submit(page, 'Add the item');
  const late = page.locator('tbody tr', { hasText: 'Send the invoices' });
  assert.match(await late.innerText(), /late/);
  assert.equal(await late.locator('b').count(), 1, 'a late item is bold');
  await saveScreenshot(page, 'todo-list');

  // Finishing strikes it through and puts it among the finished items.
  await page.getByLabel('Finished: Water the plants').check();
  await submit(page, 'Save the ticks');
  assert.equal(await page.locator('tbody tr s', { hasText: 'Water the plants' }).count(), 1);
  await page.getByRole('link', { name: 'Finished items' }).click();
  assert.match(await page.locator('tbody').innerText(), /Water the plants/);

  // An impossible date: the error page keeps the bar and leads back to the form.
  await page.goto(site.url('/nimbex.exe?page=ToDoEntry'));
  await page.getByLabel('Item', { exact: true }).fill('Never');
  await page.getByLabel('Limit year').fill('2026');
  await page.getByLabel('Month', { exact: true }).fill('2');
  await page.getByLabel('Day', { exact: true }).fill('30');
  await submit(page, 'Add the item');
  assert.match(await page.locator('main').innerText(), /date/i);
  assert.equal(await page.locator('header.bar').count(), 1);
  await saveScreenshot(page, 'todo-error-date');
  await page.getByRole('link', { name: 'Back to the form' }).click();
  assert.equal(await page.locator('h1').innerText(), 'New to-do item');

  // A shared item for the group, finished by a colleague for everybody.
  await page.getByLabel('Item', { exact: true }).fill('Stock-taking');
  await page.getByLabel('The members of a group').check();
  await page.getByLabel(/shared item that all/).check();
  await submit(page, 'Add the item');
  await logIn(page, site, ids[1]);
  await page.goto(site.url('/nimbex.exe?page=ToDoIndex'));
  const shared = page.locator('tbody tr', { hasText: 'Stock-taking' });
  assert.equal(await shared.count(), 1, 'the colleague sees the shared item');
  await page.getByLabel('Finished: Stock-taking').check();
  await submit(page, 'Save the ticks');
  await logIn(page, site, ids[0]);
  await page.goto(site.url('/nimbex.exe?page=ToDoIndex'));
  const mine = page.locator('tbody tr', { hasText: 'Stock-taking' });
  assert.equal(await mine.locator('s').count(), 1, 'finished for everybody');

  // Clearing out the shared items keeps the one finished today.
  await page.goto(site.url('/nimbex.exe?page=AdminToDo'));
  assert.match(await page.locator('main').innerText(), /Shared items kept: 1\./);
  await submit(page, 'Clear out finished shared items');
  assert.equal(await page.locator('.done').innerText(), 'Deleted.');
  assert.match(await page.locator('main').innerText(), /Shared items kept: 1\./);
  await page.goto(site.url('/nimbex.exe?page=ToDoIndex'));
  assert.equal(await mine.locator('s').count(), 1, 'finished today: still listed');
  await page.setViewportSize({ width: 390, height: 800 });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth > innerWidth);
  assert.equal(overflow, false, 'the list fits a phone');
  await saveScreenshot(page, 'todo-list-phone');
}));
