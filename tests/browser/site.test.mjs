// The served site as a browser sees it: the start page, the root redirect, the missing-page
// answer, and the refusal of everything under the site folder but the program.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  VIEWPORT, httpGet, pngSize, saveScreenshot, withSiteAndPage,
} from './harness.mjs';

const kTestTimeout = 90_000;

test('the start page is HTML with its heading, and a screenshot of it is saved',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  const response = await page.goto(site.url('/nimbex.exe'));
  assert.equal(response.status(), 200);
  assert.match(response.headers()['content-type'], /^text\/html(;|$)/);
  assert.equal(await page.title(), 'Nimbex');
  // An h1 element exists only if the browser parsed the answer as HTML.
  assert.equal(await page.locator('h1').innerText(), 'Nimbex');
  assert.match(await page.locator('body').innerText(), /Log in to see your own pages\./);

  const file = await saveScreenshot(page, 'start-page');
  assert.deepEqual(pngSize(file), VIEWPORT);
  assert.ok(fs.statSync(file).size > 1000, 'the screenshot is more than a blank header');
}));

test('the site root redirects to the program', { timeout: kTestTimeout },
     () => withSiteAndPage(async (site, page) => {
  const response = await page.goto(site.url('/'));
  assert.equal(page.url(), site.url('/nimbex.exe'));
  assert.equal(response.status(), 200);
  assert.equal(await page.locator('h1').innerText(), 'Nimbex');

  const first = response.request().redirectedFrom();
  assert.ok(first, 'the page was reached through a redirect');
  assert.equal(first.url(), site.url('/'));
  const redirect = await first.response();
  assert.ok([301, 302, 303, 307, 308].includes(redirect.status()), `status ${redirect.status()}`);
  assert.equal(redirect.headers().location, '/nimbex.exe');
}));

// Page names that must not reach a template: unknown, outside page/, or not a bare name.
const kMissingPages = [
  ['an unknown page', 'Nothing'],
  ['a name leaving page/ and coming back to index', '..%2Fpage%2Findex'],
  ['a name leaving page/ for data/', '..%2Fdata%2Fsecret'],
  ['a name with the file extension', 'index.html'],
];

test('a page name without a template shows the missing-template text',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  // A template-looking file under data/ that must never be rendered.
  fs.writeFileSync(path.join(site.root, 'data', 'secret.html'), '<p>data-secret-marker</p>\n');
  for (const [what, name] of kMissingPages) {
    const response = await page.goto(site.url(`/nimbex.exe?page=${name}`));
    assert.equal(response.status(), 200, what);
    assert.match(response.headers()['content-type'], /^text\/html(;|$)/, what);
    assert.equal(await page.locator('body').innerText(), 'Template File not found.', what);
    assert.equal(await page.locator('h1').count(), 0, `${what}: no start page`);
  }
  await saveScreenshot(page, 'missing-page');
}));

// Requests for anything but the program, sent byte for byte as written here.
const kRefusedPaths = [
  '/data/',
  '/data/secret.txt',
  '/file/',
  '/file/secret.txt',
  '/modules/',
  '/page/',
  '/page/index.html',
  '/lighttpd.conf',
  '/nimbex.exe/../data',
  '/nimbex.exe/../data/secret.txt',
  '/nimbex.exe/%2e%2e/data/secret.txt',
  '/data/../page/index.html',
  '/nimbex.exe/extra',
];

test('the site serves only the program', { timeout: kTestTimeout },
     () => withSiteAndPage(async (site, page) => {
  for (const folder of ['data', 'file']) {
    fs.writeFileSync(path.join(site.root, folder, 'secret.txt'), `${folder}-secret-marker\n`);
  }
  const leaks = [/secret-marker/, /Log in to see your own pages/, /document-root/];

  for (const requestPath of kRefusedPaths) {
    const { status, body } = await httpGet(site.port, requestPath);
    assert.ok(status === 403 || status === 404, `${requestPath}: status ${status}`);
    for (const leak of leaks) assert.doesNotMatch(body, leak, requestPath);
  }

  // The browser sees the same refusals (it resolves "..", so only plain paths here).
  for (const requestPath of ['/data/secret.txt', '/file/secret.txt', '/page/index.html']) {
    const response = await page.goto(site.url(requestPath));
    assert.ok([403, 404].includes(response.status()), `${requestPath}: ${response.status()}`);
    const text = await page.locator('body').innerText();
    for (const leak of leaks) assert.doesNotMatch(text, leak, requestPath);
  }

  // The program itself is still served.
  const { status, body } = await httpGet(site.port, '/nimbex.exe');
  assert.equal(status, 200);
  assert.match(body, /<h1>Nimbex<\/h1>/);
}));
