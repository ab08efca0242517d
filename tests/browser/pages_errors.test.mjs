// The error and login pages as a visitor sees them: rendered by name, styled by the shared
// stylesheet, with a heading, a way back and the character set declared; and an error page
// continuing a page that had already started its body.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  ROOT, VIEWPORT, httpGet, pngSize, saveScreenshot, withSiteAndPage,
} from './harness.mjs';
import { kErrorPages } from '../../scripts/make-pages.mjs';

const kTestTimeout = 90_000;

const entryOf = (key) => {
  const entry = kErrorPages.find((e) => e.key === key);
  assert.ok(entry, `${key} is in the table`);
  return entry;
};

// One key of each kind, the login failure with its form, and a module's key; the
// screenshot name, when one is saved.
const kShown = [
  ['ErrorBusy', 'error-busy'],
  ['ErrorNecessary', 'error-necessary'],
  ['ErrorLogin', 'error-login'],
  ['ErrorNotLogin', null],
  ['ErrorSMTPFailToConnect', 'error-mail'],
  ['ScheduleErrorNoMember', null],
  ['ErrorScript', null],
];

// What the shared stylesheet must have done to a page: its rules are in force.
async function assertStyled(page, what, width = '576px') {
  const style = await page.evaluate(() => {
    const main = getComputedStyle(document.querySelector('main'));
    return {
      styles: document.querySelectorAll('style').length,
      sheets: [...document.styleSheets].map((sheet) => new URL(sheet.href).pathname),
      rules: [...document.styleSheets].reduce((n, sheet) => n + sheet.cssRules.length, 0),
      maxWidth: main.maxWidth,
      borderTop: main.borderTopWidth,
      font: getComputedStyle(document.body).fontFamily,
    };
  });
  assert.equal(style.styles, 0, `${what}: no stylesheet written into the page`);
  assert.deepEqual(style.sheets, ['/static/nimbex.css'], `${what}: the shared sheet, linked`);
  assert.ok(style.rules > 50, `${what}: the sheet's rules loaded (${style.rules})`);
  assert.equal(style.maxWidth, width, `${what}: the sheet's width`);
  assert.equal(style.borderTop, '6px', `${what}: the sheet's top rule`);
  assert.match(style.font, /^system-ui/, `${what}: the system font`);
}

test('error pages show their heading, their advice and a way to the top page',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  for (const [key, screenshot] of kShown) {
    const entry = entryOf(key);
    const response = await page.goto(site.url(`/nimbex.exe?page=${key}`));
    assert.equal(response.status(), 200, key);
    assert.equal(await page.evaluate(() => document.characterSet), 'Shift_JIS', key);
    assert.equal(await page.title(), `${entry.title} - Nimbex`, key);
    assert.equal(await page.locator('h1').innerText(), entry.title, key);
    const text = await page.locator('main').innerText();
    assert.ok(text.includes(entry.what), `${key}: what happened`);
    assert.ok(text.includes(entry.todo), `${key}: what to do`);
    assert.ok(text.includes(`Error code: ${key}`), `${key}: the key for the administrator`);
    assert.equal(await page.locator('main a[href="nimbex.exe"]').count(), 1, `${key}: top page`);
    assert.equal(await page.locator('a[href^="javascript:"]').count(), 0, key);
    await assertStyled(page, key);

    // The include was expanded, not written out, and the footer notice sits after the page.
    const raw = await response.text();
    assert.doesNotMatch(raw, /#include/, `${key}: include expanded`);
    assert.doesNotMatch(await page.locator('body').innerText(), /#include|<!--|\$[A-Za-z_]/,
                        key);
    assert.equal(await page.locator('body > p font[size="-1"]').count(), 1, `${key}: footer`);
    if (screenshot) assert.deepEqual(pngSize(await saveScreenshot(page, screenshot)), VIEWPORT);
  }

  // The way back works.
  await page.goto(site.url('/nimbex.exe?page=ErrorBusy'));
  await page.locator('main a[href="nimbex.exe"]').click();
  await page.waitForURL(site.url('/nimbex.exe'));
  assert.equal(await page.locator('h1').innerText(), 'Nimbex');
  await assertStyled(page, 'the top page', '960px');
}));

test('pages that need a login link to the login form', { timeout: kTestTimeout },
     () => withSiteAndPage(async (site, page) => {
  await page.goto(site.url('/nimbex.exe?page=ErrorNotLogin'));
  await page.locator('main').getByRole('link', { name: 'Log in' }).click();
  await page.waitForURL(site.url('/nimbex.exe?page=Login'));
  assert.equal(await page.locator('h1').innerText(), 'Log in');

  await page.goto(site.url('/nimbex.exe?page=ErrorPassword'));
  await page.getByRole('link', { name: 'Administrator login' }).click();
  await page.waitForURL(site.url('/nimbex.exe?page=LoginAdmin'));
  assert.equal(await page.locator('h1').innerText(), 'Administrator login');
}));

// The fields each form sends, as the browser would send them.
async function formFields(page, formSelector) {
  return page.evaluate((selector) => {
    const form = document.querySelector(selector);
    return {
      method: form.method,
      action: form.getAttribute('action'),
      fields: [...new FormData(form).entries()],
    };
  }, formSelector);
}

test('the login forms post what the program reads', { timeout: kTestTimeout },
     () => withSiteAndPage(async (site, page) => {
  for (const name of ['Login', 'ErrorLogin']) {
    await page.goto(site.url(`/nimbex.exe?page=${name}`));
    await page.getByLabel('User number').fill('12');
    await page.getByLabel('Password').fill('secret');
    assert.deepEqual(await formFields(page, 'main form[method="post"]'), {
      method: 'post',
      action: 'nimbex.exe',
      fields: [['_System', 'Login'], ['_Login', '1'], ['page', 'index'], ['_ID', '12'],
               ['Password', 'secret']],
    }, name);
    // A user number is a number: the field refuses anything else.
    await page.getByLabel('User number').fill('');
    assert.equal(await page.locator('#login-id').evaluate((el) => el.checkValidity()), false);
    await assertStyled(page, name);
    if (name === 'Login') await saveScreenshot(page, 'login');
  }

  await page.goto(site.url('/nimbex.exe?page=LoginAdmin'));
  await page.getByLabel('Administrator password').fill('root');
  assert.deepEqual(await formFields(page, 'main form[method="post"]'), {
    method: 'post',
    action: 'nimbex.exe',
    fields: [['_System', 'Admin'], ['page', 'Admin'], ['Password', 'root']],
  });
  await saveScreenshot(page, 'login-admin');

  // Focus is plain to see: the keyboard reaches the first field (past the bar's links),
  // outlined.
  await page.goto(site.url('/nimbex.exe?page=Login'));
  for (let i = 0; i < 10; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate(() => document.activeElement.id === 'login-id')) break;
  }
  const focused = await page.evaluate(() => {
    const el = document.activeElement;
    const style = getComputedStyle(el);
    return { id: el.id, outline: `${style.outlineStyle} ${style.outlineWidth}` };
  });
  assert.deepEqual(focused, { id: 'login-id', outline: 'solid 3px' });
}));

test('an error page fits a phone screen', { timeout: kTestTimeout },
     () => withSiteAndPage(async (site, page) => {
  await page.setViewportSize({ width: 360, height: 740 });
  for (const key of ['ErrorPOP3ServerNotDefined', 'BulletinErrorBoardNotSpecified', 'Login']) {
    await page.goto(site.url(`/nimbex.exe?page=${key}`));
    const widths = await page.evaluate(() => ({
      page: document.documentElement.scrollWidth,
      view: document.documentElement.clientWidth,
    }));
    assert.ok(widths.page <= widths.view, `${key}: no sideways scrolling (${widths.page})`);
  }
  await page.goto(site.url('/nimbex.exe?page=ErrorDateConflict'));
  assert.deepEqual(pngSize(await saveScreenshot(page, 'error-phone')),
                   { width: 360, height: 740 });
}));

// Replaces the site's linked page folder with a copy, so a test can add pages of its own.
function copyPageFolder(site) {
  const folder = path.join(site.root, 'page');
  fs.rmSync(folder, { force: true });   // the link only
  fs.cpSync(path.join(ROOT, 'page'), folder, { recursive: true });
  return folder;
}

test('an error after a page has begun its body continues that page', { timeout: kTestTimeout },
     () => withSiteAndPage(async (site, page) => {
  const folder = copyPageFolder(site);
  // A page that writes its head and the start of its body and opens its sheet, then fails
  // while it runs: a sub that calls itself without end.
  fs.writeFileSync(path.join(folder, 'Runaway.html'), [
    '<!DOCTYPE html>', '<html lang="en">', '<head>', '<meta charset="Shift_JIS">',
    '<title>Runaway - Nimbex</title>', '<!--#include file="_style.inc"-->', '</head>',
    '<body>', '<main>', '<h1>Schedule</h1>', '<p id="before">Written before the failure.</p>',
    '\'sub again', '\'$again', '\'endsub', '\'$again', '</body>', '</html>', '',
  ].join('\n'));

  const { status, body } = await httpGet(site.port, '/nimbex.exe?page=Runaway');
  assert.equal(status, 200);
  assert.equal(body.match(/<head>/g).length, 1, 'the head is written once');
  assert.equal(body.match(/<body>/g).length, 1, 'the body is started once');
  assert.equal(body.match(/<\/body>/g).length, 1, 'the body is closed once');
  assert.equal(body.match(/<font size=-1>/g).length, 1, 'one footer notice');

  await page.goto(site.url('/nimbex.exe?page=Runaway'));
  assert.equal(await page.title(), 'Runaway - Nimbex');
  assert.equal(await page.locator('#before').innerText(), 'Written before the failure.');
  assert.deepEqual(await page.locator('h1').allInnerTexts(),
                   ['Schedule', entryOf('ErrorScript').title]);
  assert.equal(await page.locator('main main a[href="nimbex.exe"]').count(), 1);
  await assertStyled(page, 'the continued page');
  await saveScreenshot(page, 'error-after-body');
}));
