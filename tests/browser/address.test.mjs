// The address book as its people use it: the administrator defines an item; a user imports a
// Shift_JIS file and is told which lines were left out, finds a card by its letter and by a
// search, opens and changes it, and keeps a card in an own book that another user never sees.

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

async function follow(page, linkName) {
  await Promise.all([
    page.waitForNavigation(),
    page.getByRole('link', { name: linkName, exact: true }).click(),
  ]);
}

async function logIn(page, site, id) {
  const response = await page.request.post(site.url('/nimbex.exe'), {
    form: { page: 'index', _System: 'Login', _Login: '1', _ID: String(id), Password: 'pw' },
    maxRedirects: 0,
  });
  assert.ok(response.status() < 400, `login of ${id}: ${response.status()}`);
}

async function cardNames(page) {
  return (await page.locator('main tbody tr td:first-child').allInnerTexts()).map((t) => t.trim());
}

// Shift_JIS bytes of Yamada (the family name), then ASCII.
const kYamada = Buffer.from([0x8e, 0x52, 0x93, 0x63]);

test('an imported Shift_JIS book is found by letter and by search, and an own book stays own',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  execFileSync(path.join(BUILD_DIR, 'nimbexctl'),
               ['fill', site.root, '--users', '2', '--groups', '1', '--password', 'pw']);
  await page.goto(site.url('/nimbex.exe?page=AdminUsers'));
  const ids = [...(await page.content()).matchAll(/page=AdminUser&amp;ID=(\d+)/g)].map((m) => m[1]);

  // The administration (open on a new site) adds the item "Phone".
  await page.goto(site.url('/nimbex.exe?page=Admin'));
  await Promise.all([
    page.waitForNavigation(),
    page.locator('main').getByRole('link', { name: /^Address book/ }).click(),
  ]);
  assert.equal(await page.locator('h1').innerText(), 'Address book items');
  await page.getByLabel('Label').fill('Phone');
  await submit(page, 'Add the item');
  assert.equal(await page.locator('.done').innerText(), 'Added.');
  await saveScreenshot(page, 'address-admin');

  await logIn(page, site, ids[0]);
  await page.goto(site.url('/nimbex.exe'));
  await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: /^Address/ }).click()]);
  assert.equal(await page.locator('h1').innerText(), 'Address book');
  await follow(page, 'Import');
  const csv = Buffer.concat([
    kYamada, Buffer.from(',Taro,,"Harbour, Ltd.",taro@example.com,555-0100\r\n'),
    Buffer.from('Smith,Ann,,Acme,ann@example.com,555-0111\r\n'),
    Buffer.from('Smythe,Bob\r\n'),
    Buffer.from(',no last name\r\n'),
    Buffer.from('Broken'), Buffer.from([0x82]), Buffer.from(',x\r\n'),
    Buffer.from('Baker\r\n'),
  ]);
  await page.getByLabel('File').setInputFiles({ name: 'cards.csv', mimeType: 'text/csv', buffer: csv });
  await submit(page, 'Import the cards');
  assert.equal(await page.locator('.done').innerText(), 'Cards imported: 4. Lines left out: 4,5.');
  await saveScreenshot(page, 'address-import');

  // By letter: S holds Smith and Smythe, "Others" the Japanese name.
  await page.goto(site.url('/nimbex.exe?page=AddressIndex'));
  assert.match(await page.locator('main').innerText(), /No cards here/, 'A holds nobody');
  await follow(page, 'B');
  assert.deepEqual(await cardNames(page), ['Baker,']);
  await follow(page, 'S');
  assert.deepEqual(await cardNames(page), ['Smith, Ann', 'Smythe, Bob']);
  assert.equal(await page.getByRole('button', { name: 'Next page' }).count(), 0, 'one page only');
  const letters = page.getByRole('navigation', { name: 'Letters' });
  assert.deepEqual(await letters.locator('[aria-current="page"]').allInnerTexts(), ['S']);
  await follow(page, 'Others');
  assert.equal((await cardNames(page)).length, 1);
  assert.match(await page.locator('main tbody').innerText(), /Harbour, Ltd\./);
  // One card a page, the phone instead of the mail: S pages through its two cards.
  await follow(page, 'List settings');
  await page.getByLabel('Cards per page').fill('1');
  await page.getByLabel('Mail', { exact: true }).first().uncheck();
  await page.getByLabel('Phone').check();
  await submit(page, 'Save the settings');
  assert.equal(await page.locator('.done').innerText(), 'Saved.');
  await follow(page, 'S');
  assert.deepEqual(await cardNames(page), ['Smith, Ann']);
  assert.deepEqual(await page.locator('main thead th').allInnerTexts(), ['NAME', 'COMPANY', 'PHONE']);
  assert.equal(await page.getByRole('button', { name: 'Previous page' }).count(), 0);
  await submit(page, 'Next page');
  assert.deepEqual(await cardNames(page), ['Smythe, Bob']);
  assert.equal(await page.getByRole('button', { name: 'Next page' }).count(), 0);
  await saveScreenshot(page, 'address-paged');
  await submit(page, 'Previous page');
  assert.deepEqual(await cardNames(page), ['Smith, Ann']);
  await page.goto(site.url('/nimbex.exe?page=AddressSettings'));
  await page.getByLabel('Cards per page').fill('20');
  await page.getByLabel('Mail', { exact: true }).first().check();
  await submit(page, 'Save the settings');
  await page.goto(site.url('/nimbex.exe?page=AddressIndex&g=27'));

  // By company: H holds the Harbour card.
  await follow(page, 'By company');
  await follow(page, 'H');
  assert.equal((await cardNames(page)).length, 1);

  // A search finds a Japanese name by a character inside it (sent as Shift_JIS).
  await page.getByLabel('Search names, companies and mail').fill('\u7530');
  await submit(page, 'Search');
  assert.equal((await cardNames(page)).length, 1);
  assert.match(await page.locator('main tbody').innerText(), /Harbour, Ltd\./);
  assert.match(await page.locator('main').innerText(), /starting with .*: 1$/m);

  // A search finds by a piece of the mail address.
  await page.getByLabel('Search names, companies and mail').fill('ann@');
  await submit(page, 'Search');
  assert.deepEqual(await cardNames(page), ['Smith, Ann']);
  await saveScreenshot(page, 'address-search');
  await follow(page, 'Smith, Ann');
  assert.match(await page.locator('main table').innerText(), /Phone\s+555-0111/i);
  await follow(page, 'Change the card');
  assert.equal(await page.locator('h1').innerText(), 'Change Smith, Ann');
  await page.getByLabel('Phone').fill('555-0199');
  await page.getByLabel('Company').fill('Zenith');
  await submit(page, 'Save the card');
  assert.equal(await page.locator('.done').innerText(), 'Saved.');
  await page.goto(site.url('/nimbex.exe?page=AddressIndex&Com=1&g=26'));
  assert.deepEqual(await cardNames(page), ['Smith, Ann']);
  await saveScreenshot(page, 'address-card-list');

  // A card without a last name is refused, with a way back to the form.
  await page.goto(site.url('/nimbex.exe?page=AddressEntry'));
  await page.getByLabel('First name').fill('Nobody');
  await page.locator('#card-last').evaluate((input) => input.removeAttribute('required'));
  await submit(page, 'Add the card');
  assert.equal(await page.locator('header.bar').count(), 1);
  assert.match(await page.locator('main').innerText(), /necessary|required|missing/i);

  // An own card: the other user sees neither it in the lists nor it by its number.
  await page.goto(site.url('/nimbex.exe?page=AddressIndex&book=personal'));
  await follow(page, 'New card');
  await page.getByLabel('Last name').fill('Private');
  await submit(page, 'Add the card');
  assert.equal(await page.locator('.done').innerText(), 'Added.');
  await follow(page, 'P');
  assert.deepEqual(await cardNames(page), ['Private,']);
  const href = await page.getByRole('link', { name: 'Private,' }).getAttribute('href');
  await page.goto(site.url('/nimbex.exe?page=AddressIndex&g=16'));
  assert.deepEqual(await cardNames(page), [], 'not in the shared book');
  await logIn(page, site, ids[1]);
  await page.goto(site.url('/' + href.replaceAll('&amp;', '&')));
  assert.equal(await page.locator('h1').innerText(), 'No such card');

  // Starting by company is a setting of each user; "By name" still switches back.
  await page.goto(site.url('/nimbex.exe?page=AddressSettings'));
  await page.getByLabel('Start with the list by company').check();
  await submit(page, 'Save the settings');
  await page.goto(site.url('/nimbex.exe?page=AddressIndex&g=8'));
  assert.equal(await page.locator('strong', { hasText: 'By company' }).count(), 1);
  assert.match(await page.locator('main tbody').innerText(), /Harbour, Ltd\./);
  await follow(page, 'By name');
  assert.deepEqual(await cardNames(page), []);
  await follow(page, 'S');
  assert.deepEqual(await cardNames(page), ['Smith, Ann', 'Smythe, Bob']);

  await page.setViewportSize({ width: 390, height: 800 });
  await page.goto(site.url('/nimbex.exe?page=AddressIndex&g=19'));
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth > innerWidth);
  assert.equal(overflow, false, 'the book fits a phone');
  await saveScreenshot(page, 'address-phone');
}));
