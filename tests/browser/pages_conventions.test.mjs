// What every shipped page promises (page/README.md): it fits a phone's 390 px without the
// page scrolling sideways, causes no console errors, has no serious or critical
// accessibility violations (axe-core), and is saved as a screenshot at both widths. Then
// the administration's long lists page by name, every save says that it worked, and an
// error after a form leads back to it.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { createRequire } from 'node:module';
import { test } from 'node:test';

import { BUILD_DIR, saveScreenshot, withSiteAndPage } from './harness.mjs';

const kTestTimeout = 300_000;
const kAxeScript = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const kWidths = [['phone', { width: 390, height: 844 }], ['desktop', { width: 1024, height: 768 }]];

// Fills the site with `users` users in `groups` groups; the number of the first user.
function fill(site, users, groups) {
  const out = execFileSync(path.join(BUILD_DIR, 'nimbexctl'),
                           ['fill', site.root, '--users', String(users), '--groups', String(groups)],
                           { encoding: 'utf8', timeout: 30_000 });
  return {
    firstUser: Number(/users (\d+)-/.exec(out)[1]),
    firstGroup: Number(/groups (\d+)-/.exec(out)[1]),
  };
}

// Everything that would show in the console as an error, from now on.
function watchErrors(page) {
  const errors = [];
  page.on('console', (msg) => { if (msg.type() === 'error') errors.push(msg.text()); });
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('requestfailed', (request) => errors.push(`failed: ${request.url()}`));
  page.on('response', (response) => {
    if (response.status() >= 400) errors.push(`${response.status()}: ${response.url()}`);
  });
  return errors;
}

async function seriousViolations(page) {
  await page.addScriptTag({ path: kAxeScript });
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

async function logIn(page, site, number, password) {
  await page.goto(site.url('/nimbex.exe?page=Login'));
  await page.getByLabel('User number').fill(String(number));
  await page.getByLabel('Password', { exact: true }).fill(password);
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Log in', exact: true }).click()]);
}

test('every shipped page fits 390 px, logs no errors and passes axe at both widths',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  const { firstUser, firstGroup } = fill(site, 60, 6);
  // Boards and forums with articles, more than one page of them.
  const posts = execFileSync(path.join(BUILD_DIR, 'nimbexctl'),
                             ['fill-posts', site.root, '--articles', '30', '--sessions', '25'],
                             { encoding: 'utf8', timeout: 30_000 });
  const post = (name) => Number(new RegExp(`^${name} (\\d+)$`, 'm').exec(posts)[1]);
  const [board, article, forum, session] = ['board', 'article', 'forum', 'session'].map(post);
  // A holiday, so that the holiday table is shown too.
  await page.goto(site.url('/nimbex.exe?page=AdminHolidays'));
  await page.getByLabel('Name', { exact: true }).fill('Founding day');
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Add the holiday' }).click()]);
  await logIn(page, site, firstUser, 'secret');
  // A group with a booked room, for the reservation pages.
  const send = (form) => page.request.post(site.url('/nimbex.exe'), { form, maxRedirects: 0 });
  const shown = async (query, pattern) => {
    await page.goto(site.url(`/nimbex.exe?page=${query}`));
    return pattern.exec(await page.content())[1];
  };
  await send({ page: 'AdminReserve', AddGroup: '1', Name: 'Rooms' });
  const rooms = await shown('AdminReserve', /value="(\d+)">Rooms/);
  await send({ page: 'AdminReserve', AddFacility: '1', Name: 'Room A', GID: rooms });
  const room = await shown('AdminReserve', /FID=(\d+)/);
  await send({ page: 'ReserveEntry', FID: room, SetTime: 'dt.2024.3.5.10.0.0',
               EndTime: 'dt.2024.3.5.11.0.0', Event: 'Review' });
  const booking = await shown('ReserveDay&Date=da.2024.3.5', /EID=(\d+)/);
  const onRoom = `FID=${room}&Date=da.2024.3.5`;
  // A cabinet document and a shared address card, for their own pages.
  await send({ page: 'CabinetDocAdd', ID: '0', Subject: 'Minutes', Memo: 'First draft',
               Keyword: 'plan', LogSubject: 'Subject' });
  const doc = await shown('CabinetIndex', /page=CabinetDoc&amp;ID=(\d+)/);
  await send({ page: 'AddressEntry', book: 'shared', LastName: 'Smith', Company: 'Acme' });
  const card = await shown('AddressIndex&g=19', /RID=(\d+)/);
  // A to-do item, and a project with a theme, for their own pages.
  await send({ page: 'ToDoEntry', Name: 'Call the printer' });
  const todo = await shown('ToDoIndex', /ToDoItem&amp;ID=(\d+)/);
  await send({ page: 'ProjectEntry', Name: 'Move house' });
  const project = await shown('ProjectIndex', /ProjectView&amp;ID=(\d+)/);
  await send({ page: 'ProjectTheme', ID: project, Name: 'Pack', 'SetDate.Year': '2024',
               'SetDate.Month': '3', 'SetDate.Day': '1', 'EndDate.Year': '2024',
               'EndDate.Month': '4', 'EndDate.Day': '30' });
  const theme = await shown(`ProjectView&ID=${project}`, /TID=(\d+)/);

  const pages = [
    ['index', 'index'], ['Setting', 'Setting'], ['Login', 'Login'],
    ['LoginAdmin', 'LoginAdmin'], ['ScheduleLogin', 'ScheduleLogin'], ['Admin', 'Admin'],
    ['AdminUsers', 'AdminUsers'], ['AdminUserAdd', 'AdminUserAdd'],
    ['AdminUser', `AdminUser&ID=${firstUser}`], ['AdminGroups', 'AdminGroups'],
    ['AdminGroup', `AdminGroup&ID=${firstGroup}`], ['AdminMenus', 'AdminMenus'],
    ['AdminHolidays', 'AdminHolidays'], ['AdminImport', 'AdminImport'],
    ['AdminBackup', 'AdminBackup'], ['AdminPassword', 'AdminPassword'],
    ['CabinetIndex', 'CabinetIndex'], ['CabinetFolder', 'CabinetFolder&ID=0'],
    ['CabinetDocAdd', 'CabinetDocAdd&ID=0'], ['AddressIndex', 'AddressIndex'],
    ['AddressEntry', 'AddressEntry'], ['AddressImport', 'AddressImport'],
    ['AddressSettings', 'AddressSettings'], ['AdminAddress', 'AdminAddress'],
    ['CabinetDoc', `CabinetDoc&ID=${doc}`], ['CabinetDoc-move', `CabinetDoc&ID=${doc}&move=1`],
    ['AddressCard', `AddressCard&CID=19&RID=${card}`],
    ['AddressEntry-change', `AddressEntry&CID=19&RID=${card}`],
    ['ScheduleIndex', 'ScheduleIndex'], ['ScheduleDay', 'ScheduleDay'],
    ['ScheduleMonth', 'ScheduleMonth'], ['ScheduleGroup', `ScheduleGroup&GID=${firstGroup}`],
    ['ScheduleEntry', 'ScheduleEntry'], ['ScheduleEdit', 'ScheduleEdit&EID=0'],
    ['ScheduleBanner', 'ScheduleBanner'], ['AdminSchedule', 'AdminSchedule'],
    ['ErrorBusy', 'ErrorBusy'], ['ErrorDate', 'ErrorDate'], ['ErrorLogin', 'ErrorLogin'],
    ['ErrorSMTPFailToConnect', 'ErrorSMTPFailToConnect'],
    ['BulletinIndex', 'BulletinIndex'], ['BulletinBoard', `BulletinBoard&BID=${board}&p=2`],
    ['BulletinArticle', `BulletinArticle&BID=${board}&AID=${article}`],
    ['BulletinPost', `BulletinPost&BID=${board}&AID=${article}`],
    ['AdminBulletin', 'AdminBulletin'], ['ForumIndex', 'ForumIndex'],
    ['ForumSessions', `ForumSessions&FID=${forum}&p=2`],
    ['ForumSession', `ForumSession&FID=${forum}&SID=${session}`], ['AdminForum', 'AdminForum'],
    ['ToDoIndex', 'ToDoIndex'], ['ToDoEntry', 'ToDoEntry'], ['ToDoCategories', 'ToDoCategories'],
    ['ToDoHistory', 'ToDoHistory'], ['AdminToDo', 'AdminToDo'], ['ProjectIndex', 'ProjectIndex'],
    ['ProjectEntry', 'ProjectEntry'], ['TopPageSetting', 'TopPageSetting'],
    ['AdminTopPage', 'AdminTopPage'], ['ToDoItem', `ToDoItem&ID=${todo}`],
    ['ProjectView', `ProjectView&ID=${project}`],
    ['ProjectTheme', `ProjectTheme&ID=${project}&TID=${theme}`],
    ['ReserveIndex', 'ReserveIndex&Date=da.2024.3.4'], ['ReserveDay', 'ReserveDay&Date=da.2024.3.5'],
    ['ReserveEntry', `ReserveEntry&${onRoom}`],
    ['ReserveEntry-change', `ReserveEntry&${onRoom}&EID=${booking}`],
    ['ReserveLogin', 'ReserveLogin'], ['AdminReserve', 'AdminReserve'],
    ['AdminReserveFacility', `AdminReserveFacility&FID=${room}`],
    ['ErrorTimeConflict', `ErrorTimeConflict&FID=${room}&ConflictEID=${booking}&ConflictDate=da.2024.3.5`],
    ['WhereIndex', `WhereIndex&GID=${firstGroup}`], ['WhereIndexAll', 'WhereIndex&GID=0'],
    ['WhereEntry', `WhereEntry&ID=${firstUser}`], ['WhereMemo', `WhereMemo&ID=${firstUser}`],
    ['WhereMemos', 'WhereMemos'],
    ['WebMailIndex', 'WebMailIndex'], ['WebMailRead', 'WebMailRead&ID=1&TS=ts.1'],
    ['WebMailCompose', 'WebMailCompose'], ['WebMailSent', 'WebMailSent'],
    ['WebMailFolders', 'WebMailFolders'], ['WebMailErrMails', 'WebMailErrMails'],
    ['WebMailAccount', 'WebMailAccount'], ['AdminMail', 'AdminMail'],
  ];
  const errors = watchErrors(page);
  for (const [width, viewport] of kWidths) {
    await page.setViewportSize(viewport);
    for (const [name, query] of pages) {
      const what = `${name} at ${width} width`;
      errors.length = 0;
      const response = await page.goto(site.url(`/nimbex.exe?page=${query}`));
      assert.equal(response.status(), 200, what);
      await page.waitForLoadState('load');
      const widths = await page.evaluate(() => ({
        page: document.documentElement.scrollWidth, view: document.documentElement.clientWidth,
      }));
      assert.ok(widths.page <= widths.view, `${what}: scrolls sideways (${widths.page} px)`);
      assert.deepEqual(errors, [], `${what}: console errors`);
      assert.deepEqual(await seriousViolations(page), [], `${what}: accessibility`);
      await saveScreenshot(page, `page-${name}-${width}`);
    }
  }
}));

test('the user list pages by name, forwards, back and by a jump', { timeout: kTestTimeout },
     () => withSiteAndPage(async (site, page) => {
  const { firstUser } = fill(site, 120, 5);
  const names = async () => page.locator('main table tbody tr td:nth-child(2)').allInnerTexts();
  const byName = Array.from({ length: 120 }, (_, i) => `User ${i + 1}`).sort();

  await page.goto(site.url('/nimbex.exe?page=AdminUsers'));
  const first = await names();
  assert.deepEqual(first, byName.slice(0, 50));
  assert.equal(await page.getByRole('button', { name: 'Previous page' }).count(), 0);
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Next page' }).click()]);
  assert.deepEqual(await names(), byName.slice(50, 100));
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Next page' }).click()]);
  assert.deepEqual(await names(), byName.slice(100));
  assert.equal(await page.getByRole('button', { name: 'Next page' }).count(), 0);
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Previous page' }).click()]);
  assert.deepEqual(await names(), byName.slice(50, 100));

  // A jump by the start of a name (with a space, sent encoded) and by number.
  await page.getByLabel('Name or its beginning').fill('User 7');
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Go to name' }).click()]);
  const from7 = byName.slice(byName.indexOf('User 7'));
  assert.deepEqual(await names(), from7.slice(0, 50));
  await page.getByLabel('User number').fill(String(firstUser));
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Open' }).click()]);
  assert.equal(await page.locator('h1').innerText(), 'User 1');
}));

test('a group\'s members and a user\'s group choices come a page at a time',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  // The first fill gives each of its 2 groups 60 members whose main group it is; the second
  // adds 60 more groups (and a user), so that the groups are more than a page.
  const { firstUser, firstGroup } = fill(site, 120, 2);
  fill(site, 1, 60);
  const open = async (link) => Promise.all([page.waitForNavigation(),
                                            page.getByRole('link', { name: link }).click()]);

  await page.goto(site.url(`/nimbex.exe?page=AdminGroup&ID=${firstGroup}`));
  const members = page.locator('main table tbody tr');
  assert.match(await page.locator('main').innerText(), /Members \(60\)/);
  assert.equal(await members.count(), 50);
  assert.equal(await page.locator('main ul li').count(), 50, 'whose main group it is');
  await open('Next members');
  assert.equal(await members.count(), 10);
  assert.equal(await page.locator('main ul li').count(), 50, 'the other list stays');
  await open('Next users');
  assert.equal(await page.locator('main ul li').count(), 10);
  assert.equal(await members.count(), 10, 'the members stay on their page');
  await open('Previous members');
  assert.equal(await members.count(), 50);
  await saveScreenshot(page, 'admin-group-members-paged');

  // The first user's main group is the second group; 50 groups are offered by name.
  await page.goto(site.url(`/nimbex.exe?page=AdminUser&ID=${firstUser}`));
  const main = page.getByLabel('Main group');
  assert.equal(await main.locator('option').count(), 51);
  const chosen = async () => (await main.locator('option:checked').textContent()).trim();
  assert.equal(await chosen(), 'Group 2');
  await page.getByLabel('Offer groups from this name on').fill('Group 60');
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Find groups' }).click()]);
  const offered = (await page.getByLabel('Add to group').locator('option').allTextContents())
    .map((name) => name.trim());
  assert.deepEqual(offered, ['Group 60', 'Group 7', 'Group 8', 'Group 9']);
  // The main group is kept although it is not among those offered.
  assert.equal(await chosen(), 'Group 2');
  await page.getByLabel('Add to group').selectOption({ label: 'Group 60' });
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Add', exact: true }).click()]);
  assert.equal(await page.locator('.done').innerText(), 'Added to the group.');
  assert.match(await page.locator('main table').first().innerText(), /Group 60/);
}));

// Each save of the administration and the settings, and the sentence it ends with.
const kSaves = [
  ['AdminGroups', async (page) => page.getByLabel('Name', { exact: true }).fill('Board'),
   'Add the group', 'Added.'],
  ['AdminGroup&ID=GROUP', null, 'Save', 'Saved.'],
  ['AdminUser&ID=USER', null, 'Save', 'Saved.'],
  ['AdminMenus', null, 'Save', 'Saved.'],
  ['AdminBackup', null, 'Make the backup', 'The backup copies were made.'],
  ['AdminImport', null, 'Import', 'Nothing was imported: no file was chosen.'],
  ['AdminImport', async (page) => page.getByLabel('Link file').setInputFiles({
    name: 'links.csv', mimeType: 'text/csv',
    buffer: Buffer.from('Home,https://example.com/\r\nTrap,javascript:alert(1)\r\n'),
  }), 'Import the links',
  'Links imported: 1 added, 1 skipped.\n\nSkipped lines: line 2: not a web, file-transfer or mail address'],
  ['AdminPassword', async (page) => {
    await page.getByLabel('New password', { exact: true }).fill('adm-pw');
    await page.getByLabel('New password again').fill('adm-pw');
  }, 'Set the password', 'The password was changed.'],
];

test('every save ends on a page that says it worked', { timeout: kTestTimeout },
     () => withSiteAndPage(async (site, page) => {
  const { firstUser, firstGroup } = fill(site, 3, 1);
  for (const [query, prepare, button, said] of kSaves) {
    const target = query.replace('GROUP', firstGroup).replace('USER', firstUser);
    await page.goto(site.url(`/nimbex.exe?page=${target}`));
    if (prepare) await prepare(page);
    await Promise.all([page.waitForNavigation(),
                       page.getByRole('button', { name: button, exact: true }).first().click()]);
    assert.equal(await page.getByRole('status').innerText(), said, target);
  }
  // A page opened afresh says nothing, and a word it does not know is not shown.
  await page.goto(site.url('/nimbex.exe?page=AdminGroups&done=anything+at+all'));
  assert.equal(await page.getByRole('status').count(), 0);

  // The user's own settings: the profile and the password.
  await logIn(page, site, firstUser, 'secret');
  await page.goto(site.url('/nimbex.exe?page=Setting'));
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Save my profile' }).click()]);
  assert.equal(await page.getByRole('status').innerText(), 'Saved.');
  await page.getByLabel('Current password').fill('secret');
  await page.getByLabel('New password', { exact: true }).fill('new-pw');
  await page.getByLabel('New password again').fill('new-pw');
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Change the password' }).click()]);
  assert.equal(await page.getByRole('status').innerText(), 'The password was changed.');
}));

test('an error after a form keeps the bar and leads back to the form', { timeout: kTestTimeout },
     () => withSiteAndPage(async (site, page) => {
  const { firstGroup } = fill(site, 2, 1);
  await page.goto(site.url(`/nimbex.exe?page=AdminGroup&ID=${firstGroup}`));
  await page.getByLabel('Name', { exact: true }).evaluate((el) => { el.required = false; });
  await page.getByLabel('Name', { exact: true }).fill('');
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Save', exact: true }).click()]);
  assert.equal(await page.locator('h1').innerText(), 'Something required is missing');
  assert.equal(await page.locator('header.bar').count(), 1, 'the site bar');
  await saveScreenshot(page, 'error-after-form');
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('link', { name: 'Back to the form' }).click()]);
  const url = new URL(page.url());
  assert.equal(url.searchParams.get('page'), 'AdminGroup');
  assert.equal(url.searchParams.get('ID'), String(firstGroup));
  assert.equal(await page.locator('h1').innerText(), 'Group 1');
  // The same error page opened by a link has no form to go back to.
  await page.goto(site.url('/nimbex.exe?page=ErrorNecessary'));
  assert.equal(await page.getByRole('link', { name: 'Back to the form' }).count(), 0);
}));

test('the Administration link shows only to those who can use it', { timeout: kTestTimeout },
     () => withSiteAndPage(async (site, page) => {
  const bar = page.locator('header.bar');
  await page.goto(site.url('/nimbex.exe'));
  // No administrator password yet: everyone is the administrator.
  assert.equal(await bar.getByRole('link', { name: 'Administration' }).count(), 1);
  execFileSync(path.join(BUILD_DIR, 'nimbexctl'), ['admin-password', site.root],
               { input: 'adm-pw\n', timeout: 10_000 });
  await page.goto(site.url('/nimbex.exe'));
  assert.equal(await bar.getByRole('link', { name: 'Administration' }).count(), 0);
  await page.goto(site.url('/nimbex.exe?page=LoginAdmin'));
  await page.getByLabel('Administrator password').fill('adm-pw');
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Log in as administrator' }).click()]);
  await page.goto(site.url('/nimbex.exe'));
  assert.equal(await bar.getByRole('link', { name: 'Administration' }).count(), 1);
}));

test('a member who does not know the number logs in by group, by name or by mail address',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  fill(site, 30, 3);
  const logInAs = async (name) => {
    const options = await page.getByLabel('Your name', { exact: true }).locator('option').allInnerTexts();
    const label = options.find((o) => o.startsWith(`${name} (`));
    assert.ok(label, `${name} is offered`);
    await page.getByLabel('Your name', { exact: true }).selectOption({ label });
    await page.getByLabel('Password', { exact: true }).fill('secret');
    await Promise.all([page.waitForNavigation(),
                       page.getByRole('button', { name: 'Log in', exact: true }).click()]);
    assert.equal(await page.locator('h1').innerText(), `Welcome, ${name}`);
    await Promise.all([page.waitForNavigation(),
                       page.getByRole('button', { name: 'Log out' }).click()]);
  };

  // By group: the fill makes user i a member of group i mod 3 (counted from 1).
  await page.goto(site.url('/nimbex.exe?page=Login'));
  await page.getByText('Do not know your number?').click();
  await page.getByLabel('Your group').selectOption({ label: 'Group 3' });
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'List its members' }).click()]);
  const members = await page.getByLabel('Your name', { exact: true }).locator('option').allInnerTexts();
  assert.ok(members.some((m) => m.startsWith('User 2 (')), members.join());
  assert.ok(!members.some((m) => m.startsWith('User 3 (')), 'only the group\'s members');
  await saveScreenshot(page, 'login-by-group');
  await logInAs('User 2');

  // By the start of a name, with a space in it.
  await page.goto(site.url('/nimbex.exe?page=Login'));
  await page.getByText('Do not know your number?').click();
  await page.getByLabel('Or the start of your name').fill('User 2');
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Look it up' }).click()]);
  const named = await page.getByLabel('Your name', { exact: true }).locator('option').allInnerTexts();
  assert.match(named[0], /^User 2 \(\d+\)$/);
  await logInAs('User 21');

  // By typing the mail address, in any case.
  await page.goto(site.url('/nimbex.exe?page=Login'));
  await page.getByLabel('User number or mail address').fill('User7@Example.org');
  await page.getByLabel('Password', { exact: true }).fill('secret');
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('button', { name: 'Log in', exact: true }).click()]);
  assert.equal(await page.locator('h1').innerText(), 'Welcome, User 7');
}));
