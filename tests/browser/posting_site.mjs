// What the bulletin board and forum tests share: a site with a group, two users and the
// boards or forums made through the administration pages, and the steps people take.

import assert from 'node:assert/strict';

// Clicks the button and waits for the page the server sends back (after its redirect).
export async function submit(page, buttonName) {
  await Promise.all([
    page.waitForNavigation(),
    page.getByRole('button', { name: buttonName, exact: true }).first().click(),
  ]);
}

export async function logIn(page, site, number, password) {
  await page.goto(site.url('/nimbex.exe?page=Login'));
  await page.getByLabel('User number').fill(number);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Log in' }).click()]);
}

export async function logOut(page) {
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Log out' }).click()]);
}

// The group "Staff", Ann (in it) and Bob (not); returns their user numbers. The site has no
// administrator password, so these pages are open.
export async function addPeople(page, site) {
  await page.goto(site.url('/nimbex.exe?page=AdminGroups'));
  await page.getByLabel('Name').fill('Staff');
  await submit(page, 'Add the group');
  const numbers = {};
  for (const [name, password, inStaff] of [['Ann', 'ann-pw', true], ['Bob', 'bob-pw', false]]) {
    await page.goto(site.url('/nimbex.exe?page=AdminUserAdd'));
    await page.getByLabel('Name', { exact: true }).fill(name);
    await page.getByLabel('Mail address').fill(`${name.toLowerCase()}@example.com`);
    await page.getByLabel('Password', { exact: true }).fill(password);
    await page.getByLabel('Password again').fill(password);
    if (inStaff) await page.getByLabel('Staff').check();
    await submit(page, 'Add the user');
    numbers[name] = /[?&]ID=(\d+)/.exec(page.url())[1];
  }
  return numbers;
}

// The number a link on the page carries in the query parameter `name`.
export async function numberIn(locator, name) {
  const href = await locator.first().getAttribute('href');
  const match = new RegExp(`[?&;]${name}=(\\d+)`).exec(href);
  assert.ok(match, `${name} in ${href}`);
  return match[1];
}

// True when the page at 390 px is no wider than the window.
export async function fitsPhone(page) {
  await page.setViewportSize({ width: 390, height: 800 });
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  await page.setViewportSize({ width: 1024, height: 768 });
  return wide <= 390;
}
