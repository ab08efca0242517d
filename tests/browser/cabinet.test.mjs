// The cabinet as its people use it: a folder tree three deep, expanded and collapsed; a
// document with keywords and a file, the file replaced and downloaded again through the
// program, the document moved, the change log saying so; a folder that still holds
// something cannot be deleted.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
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

// Opens a folder from the tree.
async function openFolder(page, name) {
  await Promise.all([
    page.waitForNavigation(),
    page.locator('ul.tree').getByRole('link', { name, exact: true }).click(),
  ]);
}

async function logIn(page, site, id) {
  const response = await page.request.post(site.url('/nimbex.exe'), {
    form: { page: 'index', _System: 'Login', _Login: '1', _ID: String(id), Password: 'pw' },
    maxRedirects: 0,
  });
  assert.ok(response.status() < 400, `login of ${id}: ${response.status()}`);
}

async function treeNames(page) {
  return (await page.locator('ul.tree li a').allInnerTexts()).map((t) => t.trim());
}

async function addFolder(page, name) {
  await follow(page, 'New folder here');
  await page.getByLabel('Name').fill(name);
  await submit(page, 'Add the folder');
  assert.equal(await page.locator('.done').innerText(), 'Added.');
}

test('a folder tree three deep, a document whose file is replaced, and a folder kept while full',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  execFileSync(path.join(BUILD_DIR, 'nimbexctl'),
               ['fill', site.root, '--users', '1', '--groups', '1', '--password', 'pw']);
  await page.goto(site.url('/nimbex.exe?page=AdminUsers'));
  const id = (await page.content()).match(/page=AdminUser&amp;ID=(\d+)/)[1];
  await logIn(page, site, id);
  await page.goto(site.url('/nimbex.exe'));
  await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: /^Cabinet/ }).click()]);
  assert.equal(await page.locator('h1').innerText(), 'Cabinet');

  await addFolder(page, 'Projects');
  await addFolder(page, 'Harbour');
  await addFolder(page, 'Drawings');
  assert.match(await page.locator('main').innerText(), /In \/Projects\/Harbour\/Drawings/);
  // Nothing is expanded yet: only the top folder shows; expanding shows all three levels.
  assert.deepEqual(await treeNames(page), ['Cabinet (top)', 'Projects']);
  await submit(page, 'Expand all');
  assert.deepEqual(await treeNames(page), ['Cabinet (top)', 'Projects', 'Harbour', 'Drawings']);
  const indent = await page.locator('ul.tree li', { hasText: 'Drawings' })
    .evaluate((li) => li.style.paddingLeft);
  assert.equal(indent, '3em', 'the third level is indented three steps');
  await saveScreenshot(page, 'cabinet-tree');
  await submit(page, 'Collapse Harbour');
  assert.deepEqual(await treeNames(page), ['Cabinet (top)', 'Projects', 'Harbour']);
  await submit(page, 'Expand Harbour');

  // A document with two keywords and a file.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nimbex-cabinet-'));
  const plan = path.join(dir, 'plan.txt');
  fs.writeFileSync(plan, 'first plan');
  await openFolder(page, 'Drawings');
  await follow(page, 'New document');
  await page.getByLabel('Subject').fill('Quay plan');
  await page.getByLabel('Memo').fill('Sketches of the new quay');
  await page.getByLabel('Keyword 1').fill('quay');
  await page.getByLabel('Keyword 2').fill('2027');
  await page.getByLabel('File', { exact: true }).setInputFiles(plan);
  await submit(page, 'Add the document');
  assert.equal(await page.locator('.done').innerText(), 'Added.');
  assert.equal(await page.locator('h1').innerText(), 'Quay plan');
  const firstLog = await page.locator('pre.log').first().innerText();
  assert.match(firstLog, /Folder: \/Projects\/Harbour\/Drawings/);
  assert.match(firstLog, /Keywords: quay, 2027/);
  assert.match(firstLog, /Files: plan.txt/);
  assert.deepEqual(await page.locator('.state.on').allInnerTexts(), ['quay', '2027']);
  const download = page.getByRole('link', { name: 'plan.txt' });
  const first = await page.request.get(site.url('/' + await download.getAttribute('href')));
  assert.equal(await first.text(), 'first plan');
  assert.match(first.headers()['content-disposition'], /plan\.txt/);

  // The same name again replaces the file; the log says so.
  fs.writeFileSync(plan, 'second plan');
  await page.getByLabel(/Add a file/).setInputFiles(plan);
  await page.getByLabel('Note for the change log').fill('Revised after the meeting');
  await submit(page, 'Save the document');
  assert.equal(await page.locator('.done').innerText(), 'Saved.');
  const logs = await page.locator('pre.log').allInnerTexts();
  assert.equal(logs.length, 2);
  assert.match(logs[1], /Revised after the meeting/);
  assert.match(logs[1], /Files replaced: plan.txt/);
  assert.doesNotMatch(logs[1], /Keywords/, 'the keywords were sent back unchanged');
  assert.equal(await page.getByRole('link', { name: 'plan.txt' }).count(), 1, 'one file left');
  const href = await page.getByRole('link', { name: 'plan.txt' }).getAttribute('href');
  assert.equal(await (await page.request.get(site.url('/' + href))).text(), 'second plan');
  await saveScreenshot(page, 'cabinet-document');

  // The folder list is offered on request only; the move is logged.
  assert.equal(await page.getByLabel('Folder', { exact: true }).count(), 0);
  await follow(page, 'Move it to another folder');
  await page.getByLabel('Folder', { exact: true }).selectOption({ label: '/Projects/Harbour' });
  await submit(page, 'Save the document');
  assert.equal(await page.locator('.done').innerText(), 'Saved.');
  assert.match((await page.locator('pre.log').allInnerTexts())[2], /^Folder changed: \/Projects\/Harbour$/m);
  assert.match(await page.locator('main').innerText(), /Folder: \/Projects\/Harbour\//);

  // Downloads are for logged-in visitors only.
  const guest = await page.context().browser().newContext();
  const anonymous = await guest.request.get(site.url('/' + href));
  assert.doesNotMatch(await anonymous.text(), /second plan/);
  await guest.close();

  // Harbour still holds Drawings: deleting it is refused, with a way back.
  await page.goto(site.url('/nimbex.exe?page=CabinetIndex'));
  await openFolder(page, 'Harbour');
  await follow(page, 'Rename, move or delete this folder');
  await submit(page, 'Delete this folder');
  assert.equal(await page.locator('header.bar').count(), 1);
  assert.match(await page.locator('main').innerText(), /not|denied|allowed/i);
  await saveScreenshot(page, 'cabinet-error-not-empty');
  await page.goto(site.url('/nimbex.exe?page=CabinetIndex'));
  assert.deepEqual((await treeNames(page)).slice(0, 3), ['Cabinet (top)', 'Projects', 'Harbour']);

  // A second top folder, moved up before the first.
  await addFolder(page, 'Archive');
  await page.goto(site.url('/nimbex.exe?page=CabinetIndex&ID=0'));
  await submit(page, 'Move Archive up');
  assert.equal(await page.locator('.done').innerText(), 'Saved.');
  assert.deepEqual(await page.locator('main table tbody td:first-child').allInnerTexts(),
                   ['Archive', 'Projects']);
  assert.deepEqual((await treeNames(page)).slice(0, 3), ['Cabinet (top)', 'Archive', 'Projects']);

  await page.setViewportSize({ width: 390, height: 800 });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth > innerWidth);
  assert.equal(overflow, false, 'the cabinet fits a phone');
  await saveScreenshot(page, 'cabinet-phone');
}));
