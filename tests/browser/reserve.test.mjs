// Facility reservation as its people use it: the administrator sets up a group of rooms
// with an item; a user books a free hour from the week grid and a second hour right after
// it; a colleague who asks for a time in between is told whose booking is in the way; the
// colleague books the other room and sees only their own bookings marked as theirs; the
// first user moves and then cancels a booking; the administrator renames and deletes a room.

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
  await page.context().clearCookies();
  const response = await page.request.post(site.url('/nimbex.exe'), {
    form: { page: 'index', _System: 'Login', _Login: '1', _ID: String(id), Password: 'pw' },
    maxRedirects: 0,
  });
  assert.ok(response.status() < 400, `login of ${id}: ${response.status()}`);
}

// The booking form's hours: "HH" texts of the start and end hour selects.
async function hours(page, from, to, { fromMinute = '00', toMinute = '00' } = {}) {
  await page.locator('#r-sh').selectOption(from);
  await page.locator('#r-sm').selectOption(fromMinute);
  await page.locator('#r-eh').selectOption(to);
  await page.locator('#r-em').selectOption(toMinute);
}

async function noSidewaysScroll(page, what) {
  const wide = await page.evaluate(
      () => document.documentElement.scrollWidth > document.documentElement.clientWidth);
  assert.equal(wide, false, `${what} does not scroll sideways`);
}

test('rooms are booked, conflicts are explained, bookings are moved and cancelled',
     { timeout: kTestTimeout }, () => withSiteAndPage(async (site, page) => {
  execFileSync(path.join(BUILD_DIR, 'nimbexctl'),
               ['fill', site.root, '--users', '2', '--groups', '1', '--password', 'pw']);
  await page.goto(site.url('/nimbex.exe?page=AdminUsers'));
  const ids = [...(await page.content()).matchAll(/page=AdminUser&amp;ID=(\d+)/g)].map((m) => m[1]);
  assert.ok(ids.length >= 2, 'the filled users are listed');
  const [ann, bob] = ids;
  await page.goto(site.url(`/nimbex.exe?page=AdminUser&ID=${ann}`));
  const annName = await page.getByLabel('Name', { exact: true }).inputValue();

  // The administrator: a group, an item, two rooms in the group.
  await page.goto(site.url('/nimbex.exe?page=Admin'));
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('link', { name: /Facilities/ }).click()]);
  await page.getByLabel('New group').fill('Rooms');
  await submit(page, 'Add the group');
  assert.equal(await page.locator('.done').innerText(), 'Added.');
  await page.getByLabel('New item').fill('Seats');
  await submit(page, 'Add the item');
  for (const [name, seats] of [['Room A', '12'], ['Room B', '6']]) {
    await page.locator('#f-name').fill(name);
    await page.getByLabel('Group', { exact: true }).selectOption({ label: 'Rooms' });
    await page.getByLabel('Seats').fill(seats);
    await submit(page, 'Add the facility');
    assert.equal(await page.locator('.done').innerText(), 'Added.');
  }
  const facilities = await page.locator('table').innerText();
  assert.match(facilities, /Room A\s+Rooms\s+12/);
  assert.match(facilities, /Room B\s+Rooms\s+6/);
  await saveScreenshot(page, 'reserve-admin');

  // The first user finds the rooms from the top page and books 10:00-11:00 on a free day.
  await logIn(page, site, ann);
  await page.goto(site.url('/nimbex.exe'));
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('link', { name: /Reserve/ }).first().click()]);
  assert.equal(await page.locator('h1').innerText(), 'Reservations: Rooms');
  await page.goto(site.url('/nimbex.exe?page=ReserveIndex&Date=da.2024.3.4'));
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('link', { name: 'Free, book Room A on 3/5' }).click()]);
  assert.equal(await page.locator('h1').innerText(), 'Book Room A');
  await hours(page, '10', '11');
  await page.getByLabel('Purpose').fill('Review');
  await submit(page, 'Book');
  assert.equal(await page.locator('.done').innerText(), 'Added.');
  const roomA = page.locator('section', { hasText: 'Room A' });
  assert.match(await roomA.innerText(), /10:00AM-11:00AM .*\(Review\)\s+\(yours\)/);
  // The next hour, touching the first: accepted.
  await Promise.all([page.waitForNavigation(),
                     roomA.getByRole('link', { name: 'Free, book Room A at 11:00' }).click()]);
  await hours(page, '11', '12');
  await page.getByLabel('Purpose').fill('Planning');
  await submit(page, 'Book');
  assert.equal(await page.locator('.done').innerText(), 'Added.');
  await saveScreenshot(page, 'reserve-day');
  // An evening booking stretches the day past 20:00; its last free half hour books up to
  // midnight.
  await Promise.all([page.waitForNavigation(),
                     roomA.getByRole('link', { name: 'Free, book Room A at 19:30' }).click()]);
  await hours(page, '21', '23', { toMinute: '30' });
  await submit(page, 'Book');
  assert.equal(await page.locator('.done').innerText(), 'Added.');
  await Promise.all([page.waitForNavigation(),
                     roomA.getByRole('link', { name: 'Free, book Room A at 23:30' }).click()]);
  assert.equal(await page.locator('#r-eh').inputValue(), '24');
  assert.equal(await page.locator('#r-em').inputValue(), '0');
  await submit(page, 'Book');
  assert.equal(await page.locator('.done').innerText(), 'Added.');
  assert.match(await roomA.innerText(), /9:00PM-11:30PM[^\n]*\n[\s\S]*11:30PM-12:00AM/);

  // A colleague asks for 10:30-10:45: refused, and told whose booking is in the way.
  await logIn(page, site, bob);
  await page.goto(site.url('/nimbex.exe?page=ReserveIndex&Date=da.2024.3.4'));
  const week = await page.locator('table.calendar').innerText();
  assert.match(week, /10:00-11:00 .*\(Review\)/);
  assert.doesNotMatch(week, /\(yours\)/, 'nothing of the colleague is marked theirs');
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('link', { name: 'Book Room A on 3/5' }).click()]);
  await hours(page, '10', '10', { fromMinute: '30', toMinute: '45' });
  await submit(page, 'Book');
  const refusal = await page.locator('main').innerText();
  assert.match(refusal, /That time is already reserved/);
  assert.match(refusal, new RegExp(`In the way: 3/5 10:00-11:00, booked by ${annName}`));
  assert.equal(await page.getByRole('link', { name: 'Back to the form' }).count(), 1);
  await saveScreenshot(page, 'reserve-conflict');
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('link', { name: 'See the bookings of that day' }).click()]);
  assert.match(await page.locator('h1').innerText(), /March 5, 2024/);

  // The other room is free then; the colleague's booking is theirs alone.
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('link', { name: 'Free, book Room B at 10:30' }).click()]);
  await hours(page, '10', '10', { fromMinute: '30', toMinute: '45' });
  await page.getByLabel('Purpose').fill('Call');
  await submit(page, 'Book');
  const roomB = page.locator('section', { hasText: 'Room B' });
  assert.match(await roomB.innerText(), /\(Call\)\s+\(yours\)/);
  assert.doesNotMatch(await page.locator('section', { hasText: 'Room A' }).innerText(), /yours/);

  // The first user moves the review an hour earlier, then cancels it.
  await logIn(page, site, ann);
  await page.goto(site.url('/nimbex.exe?page=ReserveDay&Date=da.2024.3.5'));
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('link', { name: /\(Review\)/ }).click()]);
  assert.equal(await page.locator('h1').innerText(), 'Booking of Room A');
  await hours(page, '09', '10');
  await submit(page, 'Save the booking');
  assert.equal(await page.locator('.done').innerText(), 'Saved.');
  assert.match(await page.locator('section', { hasText: 'Room A' }).innerText(),
               /9:00AM-10:00AM .*\(Review\)/);
  // Moving it onto the planning hour is refused.
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('link', { name: /\(Review\)/ }).click()]);
  await hours(page, '09', '11', { toMinute: '30' });
  await submit(page, 'Save the booking');
  assert.match(await page.locator('main').innerText(), /In the way: 3\/5 11:00-12:00/);
  await page.goto(site.url('/nimbex.exe?page=ReserveDay&Date=da.2024.3.5'));
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('link', { name: /\(Review\)/ }).click()]);
  await submit(page, 'Cancel the booking');
  assert.equal(await page.locator('.done').innerText(), 'Deleted.');
  assert.doesNotMatch(await page.locator('main').innerText(), /Review/);

  // A group that is not there says so.
  await page.goto(site.url('/nimbex.exe?page=ReserveIndex&GID=999999'));
  assert.match(await page.locator('main').innerText(), /There is no such facility group/);

  // On a phone.
  await page.setViewportSize({ width: 390, height: 800 });
  for (const p of ['ReserveIndex&Date=da.2024.3.4', 'ReserveDay&Date=da.2024.3.5',
                   'AdminReserve']) {
    await page.goto(site.url(`/nimbex.exe?page=${p}`));
    await noSidewaysScroll(page, p);
  }
  await page.goto(site.url('/nimbex.exe?page=ReserveIndex&Date=da.2024.3.4'));
  await saveScreenshot(page, 'reserve-week-phone');

  // The administrator renames Room B, takes it out of the group, then deletes it.
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(site.url('/nimbex.exe?page=AdminReserve'));
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('link', { name: 'Room B' }).click()]);
  await page.getByLabel('Name', { exact: true }).fill('Small room');
  await page.getByLabel('Group', { exact: true }).selectOption('0');
  await submit(page, 'Save the facility');
  assert.equal(await page.locator('.done').innerText(), 'Saved.');
  await page.goto(site.url('/nimbex.exe?page=ReserveIndex&GID=0&Date=da.2024.3.4'));
  assert.match(await page.locator('table.calendar').innerText(), /Small room/i);
  await page.goto(site.url('/nimbex.exe?page=AdminReserve'));
  await Promise.all([page.waitForNavigation(),
                     page.getByRole('link', { name: 'Small room' }).click()]);
  await submit(page, 'Delete the facility');
  assert.equal(await page.locator('.done').innerText(), 'Deleted.');
  assert.doesNotMatch(await page.locator('table').innerText(), /Small room/);
}));
