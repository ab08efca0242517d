// A form on another site, here a page served from another loopback port (the same "site"
// to the browser, so SameSite=Lax cookies travel with it), posts to the program in a
// browser where the administrator is logged in: the program refuses it before anything
// runs, and nothing is saved.

import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';

import { saveScreenshot, withDeadline, withSiteAndPage } from './harness.mjs';

const kTestTimeout = 120_000;
const kAdminPassword = 'cross site admin';

// Serves one page on a free loopback port; resolves to { url, close }.
function serveAttackerPage(html) {
  return new Promise((resolve, reject) => {
    const server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(html);
    });
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

test('a form posted from another port is refused', { timeout: kTestTimeout },
     () => withSiteAndPage(async (site, page) => {
  await page.goto(site.url('/nimbex.exe?page=LoginAdmin'));
  await page.getByLabel('Administrator password').fill(kAdminPassword);
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Log in as administrator' }).click()]);
  assert.equal(await page.locator('h1').innerText(), 'Administration');

  const attacker = await serveAttackerPage(
    '<!DOCTYPE html><html><body>' +
    `<form id="f" method="post" action="${site.url('/nimbex.exe')}">` +
    '<input type="hidden" name="page" value="AdminGroups">' +
    '<input type="hidden" name="Name" value="Planted">' +
    '</form><script>document.getElementById("f").submit();</script></body></html>');
  try {
    const answer = page.waitForResponse((r) => r.url().startsWith(site.url('/nimbex.exe')));
    await page.goto(attacker.url);
    const response = await withDeadline(answer, 15_000, 'the cross-site post');
    assert.equal(response.status(), 403);
    await page.waitForLoadState();
    assert.match(await page.locator('body').innerText(), /sent from another site/);
    await saveScreenshot(page, 'cross-site-refused');
  } finally {
    await attacker.close();
  }

  // The administrator's own form still works, and the planted group is not there.
  await page.goto(site.url('/nimbex.exe?page=AdminGroups'));
  assert.equal(await page.locator('h1').innerText(), 'Groups');
  assert.doesNotMatch(await page.locator('main').innerText(), /Planted/);
  await page.getByLabel('Name').fill('Own');
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Add the group' }).click()]);
  assert.match(await page.locator('main').innerText(), /Own/);
}, { env: { NIMBEX_ADMIN_PASSWORD: kAdminPassword } }));
