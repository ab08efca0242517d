// The schedule as its people use it: a user enters a single event and a weekly one, moves
// one occurrence of the weekly event, enters an event shared with a colleague who then sees
// it in their own week, changes who takes part in it, draws a banner across days, and finds
// the group's week with its members and those whose main group it is; an impossible date
// gets its error page and a way back.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { BUILD_DIR, saveScreenshot, withSiteAndPage } from './harness.mjs';

const kTestTimeout = 240_000;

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

// Fills the first day of the entry form: 2024-03-05, a Tuesday.
async function firstDay(page, day = 5) {
  await page.getByLabel('Year', { exact: true }).fill('2024');
  await page.getByLabel('Month', { exact: true }).first().fill('3');
  await page.getByLabel('Day', { exact: true }).first().fill(String(day));
}

async function times(page, from, to) {
  await page.getByLabel('From (hour)').selectOption(from);
  await page.getByLabel('To (hour)').selectOption(to);
}

function week(site, id, date) {
  return site.url(`/nimbex.exe?page=ScheduleIndex&ID=${id}&Date=da.${date}`);
}

async function noSidewaysScroll(page) {
  const wide = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth + 1);
  assert.equal(wide, false, 'the page does not scroll sideways');
}

test('events are entered, repeated, moved, shared and bannered in the schedule',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  execFileSync(path.join(BUILD_DIR, 'nimbexctl'),
               ['fill', site.root, '--users', '3', '--groups', '1', '--password', 'pw']);
  await page.goto(site.url('/nimbex.exe?page=AdminUsers'));
  const ids = [...(await page.content()).matchAll(/page=AdminUser&amp;ID=(\d+)/g)].map((m) => m[1]);
  assert.ok(ids.length >= 2, 'the filled users are listed');
  const [ann, bob, cy] = ids;

  // The first user reaches the schedule from the top page.
  await logIn(page, site, ann);
  await page.goto(site.url('/nimbex.exe'));
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('link', { name: /Schedule/ }).first().click()]);
  assert.match(await page.locator('h1').innerText(), /^Schedule of /);

  // A single event.
  await page.goto(site.url(`/nimbex.exe?page=ScheduleEntry&ID=${ann}&Date=da.2024.3.5`));
  await firstDay(page);
  await times(page, '09', '10');
  await page.getByLabel('Event', { exact: true }).fill('Budget meeting');
  await submit(page, 'Enter the event');
  assert.equal(await page.locator('.done').innerText(), 'Added.');
  assert.match(await page.locator('table.calendar').innerText(), /9:00-10:00\s+Budget meeting/);

  // A weekly event on Tuesdays.
  await page.goto(site.url(`/nimbex.exe?page=ScheduleEntry&ID=${ann}&Date=da.2024.3.5`));
  await firstDay(page);
  await times(page, '08', '08');
  await page.getByLabel('Repeat this event').check();
  await page.getByLabel('How').selectOption('Week');
  await page.getByLabel('Weekday').selectOption('2');
  await page.getByLabel('Event', { exact: true }).fill('Standup');
  await submit(page, 'Enter the event');
  await page.goto(week(site, ann, '2024.3.12'));
  assert.match(await page.locator('table.calendar').innerText(), /Standup/);
  await saveScreenshot(page, 'schedule-week');

  // Moving one occurrence: the rule skips the 12th, a single event takes its place.
  await page.getByRole('link', { name: /Standup/ }).click();
  await page.waitForLoadState();
  await page.getByLabel(/Only this one/).check();
  await times(page, '11', '12');
  await page.getByLabel('Event', { exact: true }).fill('Standup, later');
  await submit(page, 'Save the changes');
  assert.equal(await page.locator('.done').innerText(), 'Saved.');
  const moved = await page.locator('table.calendar').innerText();
  assert.match(moved, /11:00-12:00\s+Standup, later/);
  assert.doesNotMatch(moved, /8:00-8:00\s+Standup\b/);
  await page.goto(week(site, ann, '2024.3.19'));
  assert.match(await page.locator('table.calendar').innerText(), /8:00-8:00\s+Standup/);

  // A shared event with the second user: both see it.
  await page.goto(site.url(`/nimbex.exe?page=ScheduleEntry&ID=${ann}&Date=da.2024.3.6`));
  await page.getByLabel('Add a participant').selectOption(String(bob));
  await submit(page, 'Add');
  await page.getByLabel('Add a participant').selectOption(String(ann));
  await submit(page, 'Add');
  assert.equal(await page.locator('fieldset input[name=In]').count(), 2);
  await firstDay(page, 6);
  await times(page, '14', '15');
  await page.getByLabel('Event', { exact: true }).fill('Review');
  await submit(page, 'Enter the event');
  assert.match(await page.locator('table.calendar').innerText(), /14:00-15:00\s+Review\+/);
  await page.goto(week(site, bob, '2024.3.6'));
  assert.match(await page.locator('table.calendar').innerText(), /Review\+/);

  // The next entry starts without the last one's participants.
  await page.goto(site.url(`/nimbex.exe?page=ScheduleEntry&ID=${ann}&Date=da.2024.3.6`));
  assert.equal(await page.locator('fieldset input[name=In]').count(), 0);

  // Who takes part changes on the event's own page: the third user joins, the second leaves.
  await page.goto(week(site, ann, '2024.3.6'));
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('link', { name: /Review/ }).click()]);
  const participants = page.locator('main ul.plain');
  assert.match(await participants.innerText(), /^User 2 .*\nUser 1 /, 'in the order they were added');
  await page.getByLabel('Add a participant').selectOption(String(cy));
  await submit(page, 'Add');
  assert.equal(await page.locator('.done').innerText(), 'Saved.');
  assert.match(await participants.innerText(), /User 3/);
  await saveScreenshot(page, 'schedule-participants');
  await submit(page, 'Take User 2 out');
  assert.doesNotMatch(await participants.innerText(), /User 2/);
  await page.goto(week(site, bob, '2024.3.6'));
  assert.doesNotMatch(await page.locator('table.calendar').innerText(), /Review/);
  await page.goto(week(site, cy, '2024.3.6'));
  assert.match(await page.locator('table.calendar').innerText(), /14:00-15:00\s+Review\+/);

  // A banner over three days, drawn as one bar.
  await page.goto(site.url(`/nimbex.exe?page=ScheduleBanner&ID=${ann}&Date=da.2024.3.5`));
  await page.getByLabel('To (year)').fill('2024');
  await page.getByLabel('Month').nth(1).fill('3');
  await page.getByLabel('Day').nth(1).fill('7');
  await page.getByLabel('Title').fill('Trade fair');
  await submit(page, 'Enter the banner');
  const bar = page.locator('td.banner', { hasText: 'Trade fair' });
  assert.equal(await bar.getAttribute('colspan'), '3');
  await page.goto(site.url(`/nimbex.exe?page=ScheduleMonth&ID=${ann}&Date=da.2024.3.5`));
  assert.equal(await page.locator('td.banner', { hasText: 'Trade fair' }).count(), 1);
  assert.match(await page.locator('table.month').innerText(), /Budget meeting/);
  await saveScreenshot(page, 'schedule-month');
  await page.goto(site.url(`/nimbex.exe?page=ScheduleDay&ID=${ann}&Date=da.2024.3.5`));
  assert.match(await page.locator('table.day').innerText(), /9:00AM-10:00AM Budget meeting/);
  await saveScreenshot(page, 'schedule-day');

  // The group's week shows its people side by side, each once: the third user leaves the
  // group but keeps it as main group, and is still shown.
  await page.goto(site.url(`/nimbex.exe?page=AdminUser&ID=${cy}`));
  await submit(page, 'Remove from Group 1');
  await page.goto(site.url('/nimbex.exe?page=ScheduleGroup&Date=da.2024.3.5'));
  const people = (await page.locator('table.group tbody th[scope=row]').allTextContents())
    .map((name) => name.trim());
  assert.deepEqual(people, ['User 1', 'User 2', 'User 3']);
  assert.match(await page.locator('table.group').innerText(), /Budget meeting/);
  await saveScreenshot(page, 'schedule-group');

  // An impossible date: the error page, with a way back.
  await page.goto(site.url(`/nimbex.exe?page=ScheduleEntry&ID=${ann}&Date=da.2024.3.5`));
  await firstDay(page, 31);
  await page.getByLabel('Month', { exact: true }).first().fill('2');
  await page.getByLabel('Event', { exact: true }).fill('Never');
  await submit(page, 'Enter the event');
  assert.match(await page.locator('main').innerText(), /date/i);
  await saveScreenshot(page, 'schedule-error');

  // On a phone.
  await page.setViewportSize({ width: 390, height: 800 });
  for (const p of ['ScheduleIndex', 'ScheduleMonth', 'ScheduleDay', 'ScheduleEntry']) {
    await page.goto(site.url(`/nimbex.exe?page=${p}&ID=${ann}&Date=da.2024.3.5`));
    await noSidewaysScroll(page);
  }
  await saveScreenshot(page, 'schedule-entry-phone');
}));
