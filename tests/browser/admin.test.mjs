// The administration site as its people use it: the administrator sets a password, makes a
// group and users (one named in Japanese), imports more from a CSV file; a user logs in,
// changes the password and logs out; wrong passwords and anonymous visitors get the login
// pages. Each main page is saved as a screenshot.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { httpGet, saveScreenshot, withSiteAndPage } from './harness.mjs';

const kTestTimeout = 180_000;

// Yamada and Tanaka, and the group Eigyo (sales), as Shift_JIS bytes.
const kYamada = '\u5c71\u7530';
const kYamadaSjis = Buffer.from([0x8e, 0x52, 0x93, 0x63]);
const kTanakaSjis = Buffer.from([0x93, 0x63, 0x92, 0x86]);
const kEigyoSjis = Buffer.from([0x89, 0x63, 0x8b, 0xc6]);

// Clicks the button and waits for the page the server sends back (after its redirect).
async function submit(page, buttonName) {
  await Promise.all([
    page.waitForNavigation(),
    page.getByRole('button', { name: buttonName, exact: true }).click(),
  ]);
  assert.doesNotMatch(await page.locator('h1').first().innerText(), /went wrong|not valid/i);
}

// The number of the user whose row in the user list shows `name`.
async function userNumber(page, name) {
  const href = await page.locator('main table a', { hasText: name }).first().getAttribute('href');
  const match = /ID=(\d+)/.exec(href);
  assert.ok(match, `a link to ${name}'s page`);
  return match[1];
}

async function logIn(page, site, number, password) {
  await page.goto(site.url('/nimbex.exe?page=Login'));
  await page.getByLabel('User number').fill(number);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Log in' }).click()]);
}

test('an administrator sets up the site and a user works with it', { timeout: kTestTimeout },
     () => withSiteAndPage(async (site, page) => {
  // A new site has no administrator password: the administration is open, and says so.
  await page.goto(site.url('/nimbex.exe?page=Admin'));
  assert.equal(await page.locator('h1').innerText(), 'Administration');
  await saveScreenshot(page, 'admin-home');
  await page.getByRole('link', { name: /Administrator password/ }).click();
  await page.getByLabel('New password', { exact: true }).fill('Adm1n pass');
  await page.getByLabel('New password again').fill('Adm1n pass');
  await submit(page, 'Set the password');
  assert.equal(await page.locator('h1').innerText(), 'Administration');
  assert.ok(fs.existsSync(path.join(site.root, 'data', 'admin')));

  // A group, then a user named in Japanese who belongs to it.
  await page.goto(site.url('/nimbex.exe?page=AdminGroups'));
  await page.getByLabel('Name', { exact: true }).fill('Sales');
  await page.getByLabel('Mail address').fill('sales@example.com');
  await submit(page, 'Add the group');
  assert.equal(await page.locator('main table tbody tr').count(), 1);
  await saveScreenshot(page, 'admin-groups');

  await page.locator('header.bar').getByRole('link', { name: 'Users', exact: true }).click();
  await page.getByRole('link', { name: 'Add a user' }).click();
  await page.getByLabel('Name', { exact: true }).fill(kYamada);
  await page.getByLabel('Mail address').fill('yamada@example.com');
  await page.getByLabel('Password', { exact: true }).fill('first-pw');
  await page.getByLabel('Password again').fill('first-pw');
  await page.getByLabel('Main group').selectOption({ label: 'Sales' });
  await page.getByLabel('Sales').check();
  await submit(page, 'Add the user');
  // The new user's own page, saying so.
  assert.equal(await page.locator('h1').innerText(), kYamada);
  assert.equal(await page.getByRole('status').innerText(), 'Added.');
  await page.locator('header.bar').getByRole('link', { name: 'Users', exact: true }).click();
  const row = page.locator('main table tbody tr', { hasText: kYamada });
  assert.equal(await row.count(), 1, 'the name comes back as it was typed');
  assert.match(await row.innerText(), /yamada@example\.com\s+Sales\s+1/);
  // The page really carries the name as Shift_JIS bytes.
  const raw = (await page.context().request.get(site.url('/nimbex.exe?page=AdminUsers'))).body();
  assert.ok((await raw).includes(kYamadaSjis), 'stored and sent as Shift_JIS');
  const yamada = await userNumber(page, kYamada);

  // More users and a new group from a CSV file in Shift_JIS, with a bad line among them.
  await page.goto(site.url('/nimbex.exe?page=AdminImport'));
  await saveScreenshot(page, 'admin-import');
  const csv = Buffer.concat([
    Buffer.from('Bob Cole,bob@example.com,,102,bob-pw,Support,Sales\r\n'),
    kTanakaSjis, Buffer.from(',tanaka@example.com,,,,'), kEigyoSjis, Buffer.from('\r\n'),
    Buffer.from('77\r\n'),
    Buffer.from('"Lee, Ann",lee@example.com\r\n'),
  ]);
  await page.getByLabel('User file').setInputFiles({ name: 'users.csv', mimeType: 'text/csv',
                                                     buffer: csv });
  await submit(page, 'Import');
  // The import says what it did, and which line it left out and why.
  assert.match(await page.getByRole('status').innerText(),
               /^Import finished: 3 added, 0 changed, 1 skipped\. See the users\s+Skipped lines: user file line 3: no name$/);
  await page.getByRole('link', { name: 'See the users' }).click();
  // Listed by name, in the byte order of their Shift_JIS names.
  const names = await page.locator('main table tbody tr td:nth-child(2)').allInnerTexts();
  assert.deepEqual(names, ['Bob Cole', 'Lee, Ann', kYamada, '\u7530\u4e2d']);
  assert.match(await page.locator('main table tbody tr', { hasText: 'Bob Cole' }).innerText(),
               /Support\s+1$/);
  await saveScreenshot(page, 'admin-users');

  await page.goto(site.url('/nimbex.exe?page=AdminGroups'));
  assert.deepEqual(await page.locator('main table tbody tr td:nth-child(2)').allInnerTexts(),
                   ['Sales', 'Support', '\u55b6\u696d']);
  // Members and the users whose main group it is, each counted in its own column: Bob's
  // line made Support his main group and Sales his only membership.
  assert.match(await page.locator('main table tbody tr', { hasText: 'Support' }).innerText(),
               /Support\s+0\s+1$/);
  assert.match(await page.locator('main table tbody tr', { hasText: 'Sales' }).innerText(),
               /sales@example\.com\s+2\s+1$/);
  // The form for a new group starts empty, whatever group the list above ends with.
  assert.equal(await page.getByLabel('Name', { exact: true }).inputValue(), '');
  assert.equal(await page.getByLabel('Mail address').inputValue(), '');
  await page.goto(site.url(`/nimbex.exe?page=AdminUser&ID=${yamada}`));
  assert.equal(await page.locator('h1').innerText(), kYamada);
  await saveScreenshot(page, 'admin-user');
  await page.goto(site.url('/nimbex.exe?page=AdminMenus'));
  await saveScreenshot(page, 'admin-menus');

  // Leaving the administration: its pages now ask for the administrator's password.
  await page.getByRole('button', { name: 'Leave administration' }).click();
  await page.waitForURL(/nimbex\.exe/);
  await page.goto(site.url('/nimbex.exe?page=AdminUsers'));
  assert.equal(await page.locator('h1').innerText(), 'Administrator login');

  // The user logs in, changes the password and logs out.
  await logIn(page, site, yamada, 'first-pw');
  assert.equal(await page.locator('h1').innerText(), `Welcome, ${kYamada}`);
  assert.match(await page.locator('.grid').innerText(), /Not available yet/);
  await saveScreenshot(page, 'top-page');
  await page.getByRole('link', { name: 'My settings' }).click();
  await page.getByLabel('Current password').fill('first-pw');
  await page.getByLabel('New password', { exact: true }).fill('second-pw');
  await page.getByLabel('New password again').fill('second-pw');
  await submit(page, 'Change the password');
  assert.equal(await page.locator('h1').innerText(), 'My settings');
  await saveScreenshot(page, 'settings');
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Log out' }).click()]);
  assert.equal(await page.locator('h1').innerText(), 'Nimbex');
  assert.equal(await page.getByRole('button', { name: 'Log out' }).count(), 0);

  // The old password no longer works; the new one does.
  await logIn(page, site, yamada, 'first-pw');
  assert.equal(await page.locator('h1').innerText(), 'Wrong user or password');
  await saveScreenshot(page, 'error-login-after-change');
  await logIn(page, site, yamada, 'second-pw');
  assert.equal(await page.locator('h1').innerText(), `Welcome, ${kYamada}`);
}));

test('anonymous visitors get the administrator login, and a wrong password is refused',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  for (const name of ['Admin', 'AdminUsers', 'AdminGroup&ID=1', 'AdminImport', 'AdminBackup']) {
    await page.goto(site.url(`/nimbex.exe?page=${name}`));
    assert.equal(await page.locator('h1').innerText(), 'Administrator login', name);
  }
  await saveScreenshot(page, 'login-admin-guard');
  // A form posted straight to a command changes nothing either.
  const before = fs.readFileSync(path.join(site.root, 'data', 'nimbex.odb'));
  await page.evaluate(() => {
    const form = document.createElement('form');
    form.method = 'post';
    form.action = 'nimbex.exe';
    for (const [name, value] of [['page', 'AdminGroups'], ['Name', 'Intruders']]) {
      const input = document.createElement('input');
      input.name = name;
      input.value = value;
      form.append(input);
    }
    document.body.append(form);
    form.submit();
  });
  await page.waitForLoadState();
  assert.equal(await page.locator('h1').innerText(), 'Administrator login');
  assert.ok(fs.readFileSync(path.join(site.root, 'data', 'nimbex.odb')).equals(before));

  await page.getByLabel('Administrator password').fill('not it');
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Log in as administrator' }).click()]);
  assert.equal(await page.locator('h1').innerText(), 'The password was not accepted');
  await page.goto(site.url('/nimbex.exe?page=LoginAdmin'));
  await page.getByLabel('Administrator password').fill('the right one');
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Log in as administrator' }).click()]);
  assert.equal(await page.locator('h1').innerText(), 'Administration');
  // Only the program answers: the password file itself is never served.
  assert.equal((await httpGet(site.port, '/data/admin')).status, 403);
}, { env: { NIMBEX_ADMIN_PASSWORD: 'the right one' } }));

test('holidays, menus, memberships and backups are kept from their pages',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  // A module that is installed can be forbidden and hidden.
  fs.mkdirSync(path.join(site.root, 'modules', 'Bulletin'), { recursive: true });

  await page.goto(site.url('/nimbex.exe?page=AdminHolidays'));
  await page.getByLabel('Year', { exact: true }).fill('2030');
  await page.getByLabel('Month', { exact: true }).fill('5');
  await page.getByLabel('Day', { exact: true }).fill('3');
  await page.getByLabel('Name', { exact: true }).fill('Constitution Day');
  await submit(page, 'Add the holiday');
  assert.match(await page.locator('main table tbody').innerText(),
               /2030-05-03 \(Fri\)\s+Constitution Day/);
  assert.equal(await page.getByRole('status').innerText(), 'Added.');
  // The same day again is refused with the page that says why.
  await page.getByLabel('Year', { exact: true }).fill('2030');
  await page.getByLabel('Month', { exact: true }).fill('5');
  await page.getByLabel('Day', { exact: true }).fill('3');
  await page.getByLabel('Name', { exact: true }).fill('Twice');
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Add the holiday' }).click()]);
  assert.equal(await page.locator('h1').innerText(), 'The entry could not be added');
  assert.match(await page.locator('main').innerText(), /a holiday on a day that has one/);
  // The error page keeps the bar and leads back to the form.
  assert.equal(await page.locator('header.bar').count(), 1);
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('link', { name: 'Back to the form' }).click()]);
  assert.equal(new URL(page.url()).searchParams.get('page'), 'AdminHolidays');
  await saveScreenshot(page, 'admin-holidays');
  await page.getByLabel('Delete Constitution Day').check();
  await submit(page, 'Delete the ticked holidays');
  assert.equal(await page.locator('main table').count(), 0);
  assert.equal(await page.getByRole('status').innerText(), 'Deleted.');

  await page.goto(site.url('/nimbex.exe?page=AdminMenus'));
  const bulletin = page.locator('main table tbody tr', { hasText: 'Bulletin' });
  assert.match(await bulletin.innerText(), /Available\s+Shown/);
  await submit(page, 'Hide Bulletin');
  assert.match(await bulletin.innerText(), /Available\s+Hidden/);
  await page.goto(site.url('/nimbex.exe'));
  assert.doesNotMatch(await page.locator('.grid').innerText(), /Bulletin/);
  await page.goto(site.url('/nimbex.exe?page=AdminMenus'));
  await submit(page, 'Show Bulletin');
  await page.getByLabel('Bulletin', { exact: true }).uncheck();
  await submit(page, 'Save');
  assert.match(await bulletin.innerText(), /Forbidden\s+Shown/);
  assert.equal(await page.getByLabel('Bulletin', { exact: true }).isChecked(), false);

  // A membership added on the user's page shows on the group's page, and is removed there.
  await page.goto(site.url('/nimbex.exe?page=AdminGroups'));
  await page.getByLabel('Name', { exact: true }).fill('Board');
  await submit(page, 'Add the group');
  await page.goto(site.url('/nimbex.exe?page=AdminUserAdd'));
  await page.getByLabel('Name', { exact: true }).fill('Carol');
  await submit(page, 'Add the user');
  const carol = /ID=(\d+)/.exec(page.url())[1];
  await page.goto(site.url(`/nimbex.exe?page=AdminUser&ID=${carol}`));
  await page.getByLabel('Add to group').selectOption({ label: 'Board' });
  await submit(page, 'Add');
  await page.goto(site.url('/nimbex.exe?page=AdminGroups'));
  await page.getByRole('link', { name: 'Board', exact: true }).click();
  assert.equal(await page.locator('main table tbody tr').innerText(), 'Carol\tRemove Carol');
  await submit(page, 'Remove Carol');
  assert.match(await page.locator('main').innerText(), /No members yet/);

  // Deleting asks first; the user is gone afterwards.
  await page.goto(site.url(`/nimbex.exe?page=AdminUser&ID=${carol}`));
  page.once('dialog', (dialog) => dialog.accept());
  await submit(page, 'Delete Carol');
  assert.match(await page.locator('main').innerText(), /There are no users yet/);

  await page.goto(site.url('/nimbex.exe?page=AdminBackup'));
  await page.getByLabel('Copy every database').check();
  await submit(page, 'Make the backup');
  const backup = path.join(site.root, 'file', 'Nimbex', 'backup');
  assert.deepEqual(fs.readdirSync(backup).sort(),
                   ['address.odb', 'bulletin.odb', 'cabinet.odb', 'forum.odb', 'nimbex.odb',
                    'project.odb', 'reserve.odb', 'workflow.odb']);
  assert.match(await page.locator('main table tbody tr').first().innerText(),
               /\d{4}-\d\d-\d\d \d\d:\d\d/);
  await saveScreenshot(page, 'admin-backup');
}));
