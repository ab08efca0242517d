#!/usr/bin/env node
// Writes the error pages and the login pages of page/ from the table below and the
// program's module table.
//
// Usage: scripts/make-pages.mjs           rewrite the pages
//        scripts/make-pages.mjs --check   exit 1 when a page differs from what the table makes
//
// Every page shares one frame: the character set and viewport declared on the page itself,
// so they hold even where the shared stylesheet is not included, then the stylesheet
// include, and a body whose start tag and closing tag stand on lines of their own. The
// program relies on those two lines: after a page that has already written its own body
// start, an error page is written from the line after its body tag, and the footer notice
// goes just before the line holding the closing tag.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const PAGE_DIR = path.resolve(here, '..', 'page');

// How each kind of failure is introduced; the kind also colours the page.
export const kKinds = {
  problem: 'Something went wrong',
  input: 'Please check your entry',
  login: 'Login and access',
  mail: 'Mail',
};

// The ways out a page may offer, in the order they are shown.
const kLinks = {
  top: ['nimbex.exe', 'Go to the top page'],
  login: ['nimbex.exe?page=Login', 'Log in'],
  admin: ['nimbex.exe?page=LoginAdmin', 'Administrator login'],
};

const kBackHint = 'Use your browser\'s Back button to return to the form; ' +
                  'what you typed is usually still there.';
const kTellAdmin = 'If it keeps happening, tell your administrator';

// One row per error key the program can raise: the key (also the page name), its kind, the
// heading, what happened, and what the visitor can do. `back` adds the hint about the
// browser's Back button; `links` lists ways out besides the top page; `form` embeds a form.
export const kErrorPages = [
  // The request frame and the file library.
  { key: 'ErrorMemory', kind: 'problem', title: 'The server ran out of memory',
    what: 'The server did not have enough memory to finish your request, so it stopped. ' +
          'Nothing was saved.',
    todo: `Wait a moment and try again. ${kTellAdmin}.` },
  { key: 'ErrorFile', kind: 'problem', title: 'A file could not be used',
    what: 'The server could not read or write one of its own files while handling your ' +
          'request. Nothing was saved.',
    todo: `Try again. ${kTellAdmin}: a file may have the wrong permissions, or the disk ` +
          'may be failing.' },
  { key: 'ErrorFileSeek', kind: 'problem', title: 'A file could not be read',
    what: 'The server could not find its place inside one of its own files. ' +
          'Nothing was saved.',
    todo: `Try again. ${kTellAdmin}: the file may be damaged.` },
  { key: 'ErrorFail', kind: 'problem', title: 'The request could not be completed',
    what: 'Something unexpected went wrong on the server. Nothing was saved.',
    todo: `Try again. ${kTellAdmin} what you were doing when it happened.` },
  { key: 'ErrorFileNotFound', kind: 'problem', title: 'The file was not found',
    what: 'A file you sent or asked for is missing or empty. This happens when the file ' +
          'chosen for upload has no content, or when a stored attachment has gone.',
    todo: 'Choose the file again and check that it is not empty. If you were opening an ' +
          'attachment, tell the person who added it.',
    back: true },
  { key: 'ErrorFileAttach', kind: 'problem', title: 'The attached files could not be stored',
    what: 'The server could not prepare the folder that holds attached files, so your ' +
          'entry and its files were not saved.',
    todo: `Try again later. ${kTellAdmin}: the folder for files may be full or not ` +
          'writable.' },

  // The template engine.
  { key: 'ErrorScript', kind: 'problem', title: 'This page has a mistake in it',
    what: 'The page you asked for has an error in its script, so the server could not ' +
          'show it in full. This is a fault in the page, not in anything you did.',
    todo: 'Carry on from the top page, and tell your administrator which page you were ' +
          'opening.' },

  // The database.
  { key: 'ErrorBusy', kind: 'problem', title: 'The server is busy',
    what: 'Other people were working with the same data at the same moment, and your ' +
          'request did not get its turn within ten seconds. Nothing was saved.',
    todo: 'Wait a moment and try again.' },
  { key: 'ErrorDatabaseOpen', kind: 'problem', title: 'The data could not be opened',
    what: 'The server could not open one of its database files.',
    todo: `Try again in a moment. ${kTellAdmin}: a database file may be missing or ` +
          'damaged.' },
  { key: 'ErrorDatabaseCommit', kind: 'problem', title: 'Your changes could not be saved',
    what: 'The server could not write your changes into its database.',
    todo: `Try again. ${kTellAdmin}.` },
  { key: 'ErrorDatabaseCreate', kind: 'problem', title: 'A new database could not be made',
    what: 'The server tried to create a database of your own, such as your mailbox, ' +
          'and could not.',
    todo: `Try again later. ${kTellAdmin}: the disk may be full or the data folder not ` +
          'writable.' },
  { key: 'ErrorDiskFull', kind: 'problem', title: 'The server\'s disk is full',
    what: 'Less than 10 MB of disk space is left, so the server does not save anything ' +
          'until space has been freed. Nothing was saved.',
    todo: 'Tell your administrator, and try again once space has been freed.' },
  { key: 'ErrorObjectSize', kind: 'input', title: 'The entry is too large',
    what: 'What you tried to save would make one stored item larger than 64 MB, which ' +
          'the server does not allow. Nothing was saved.',
    todo: 'Make it smaller, for example by splitting it into several entries.',
    back: true },
  { key: 'ErrorRequestSize', kind: 'input', title: 'What you sent is too large',
    what: 'The form or a file you sent is larger than this server accepts, or has too many ' +
          'fields. Nothing was saved.',
    todo: 'Send a smaller file, or less at once. Your administrator sets the limits.',
    back: true },
  { key: 'ErrorObjectNotFound', kind: 'problem', title: 'The item was not found',
    what: 'What you asked for does not exist any more. Someone may have deleted it, or ' +
          'the link you followed is out of date.',
    todo: 'Go to the top page and look for it from there.' },
  { key: 'ErrorObjectCreate', kind: 'input', title: 'The entry could not be added',
    what: 'The new entry has no place to go: most often that place is taken already, such ' +
          'as a holiday on a day that has one, or the date does not exist, such as ' +
          '30 February. Nothing was saved.',
    todo: 'Choose another day or a date that exists, and send the form again. ' +
          `${kTellAdmin}.`,
    back: true },
  { key: 'ErrorNotSupported', kind: 'problem', title: 'This cannot be done here',
    what: 'The server was asked for something that this kind of data does not allow, or ' +
          'part of a database could not be read. Nothing was saved.',
    todo: `${kTellAdmin}: the database may need to be checked.` },

  // Login and rights.
  { key: 'ErrorLogin', kind: 'login', title: 'Wrong user or password',
    what: 'The user number and the password you entered do not belong together, or there ' +
          'is no user with that number.',
    todo: 'Try again below. Passwords are case-sensitive.',
    form: 'login' },
  { key: 'ErrorNotLogin', kind: 'login', title: 'Please log in first',
    what: 'What you tried to do needs you to be logged in, and you are not. A login also ' +
          'ends when the browser is closed or the password is changed.',
    todo: 'Log in, then try again.',
    links: ['login'] },
  { key: 'ErrorAccessDenied', kind: 'login', title: 'You are not allowed to do this',
    what: 'The item belongs to another user or group, and its settings do not let you ' +
          'change it. Nothing was saved.',
    todo: 'Ask its owner or your administrator if the change is needed.' },
  { key: 'ErrorPassword', kind: 'login', title: 'The password was not accepted',
    what: 'The password you entered is not the right one, so you were not let in.',
    todo: 'Try again. Passwords are case-sensitive.',
    links: ['admin'] },
  { key: 'ErrorPasswordNotCorrespond', kind: 'input', title: 'The two passwords differ',
    what: 'The new password and its repetition were not the same, so the password was not ' +
          'changed.',
    todo: 'Type the same new password into both fields.',
    back: true },

  // Checks of what was entered.
  { key: 'ErrorNecessary', kind: 'input', title: 'Something required is missing',
    what: 'A field that must be filled in was left empty. Nothing was saved.',
    todo: 'Fill in every required field and send the form again.',
    back: true },
  { key: 'ErrorValue', kind: 'input', title: 'A value is not acceptable',
    what: 'One of the values you entered is not allowed here: it may be too long ' +
          '(a password, for example, may have at most 64 characters) or of the wrong kind. ' +
          'Nothing was saved.',
    todo: 'Correct the value and send the form again.',
    back: true },
  { key: 'ErrorDate', kind: 'input', title: 'The date is not valid',
    what: 'A date you entered is missing or does not exist, such as 30 February. ' +
          'Nothing was saved.',
    todo: 'Choose a date that exists and send the form again.',
    back: true },
  { key: 'ErrorTime', kind: 'input', title: 'The time is not valid',
    what: 'A start or an end needs both a date and a time, and one of them is missing or ' +
          'out of range. Nothing was saved.',
    todo: 'Fill in the date and the time of both the start and the end.',
    back: true },
  { key: 'ErrorSetDate', kind: 'input', title: 'The first date is not valid',
    what: 'The first date of the repeating entry is missing or does not exist. ' +
          'Nothing was saved.',
    todo: 'Choose the date the entry should first happen on.',
    back: true },
  { key: 'ErrorSetTime', kind: 'input', title: 'The start time is not valid',
    what: 'The start time is missing or out of range: hours run from 0 to 23 and minutes ' +
          'from 0 to 59. Nothing was saved.',
    todo: 'Choose a start time.',
    back: true },
  { key: 'ErrorEndTime', kind: 'input', title: 'The end time is not valid',
    what: 'The end time is missing or out of range: hours run from 0 to 23 and minutes ' +
          'from 0 to 59. Nothing was saved.',
    todo: 'Choose an end time.',
    back: true },
  { key: 'ErrorSetDateTime', kind: 'input', title: 'The start is not valid',
    what: 'An entry over several days needs a start date and a start time, and one of ' +
          'them is missing or does not exist. Nothing was saved.',
    todo: 'Fill in the start date and time.',
    back: true },
  { key: 'ErrorEndDateTime', kind: 'input', title: 'The end is not valid',
    what: 'An entry over several days needs an end date and an end time, and one of them ' +
          'is missing or does not exist. Nothing was saved.',
    todo: 'Fill in the end date and time.',
    back: true },
  { key: 'ErrorInterval', kind: 'input', title: 'The end comes before the start',
    what: 'The end you entered is earlier than the start, or an end time was given ' +
          'without a start time. Nothing was saved.',
    todo: 'Correct the start and the end so that the end comes last.',
    back: true },
  { key: 'ErrorRepeatType', kind: 'input', title: 'The repeat pattern is not valid',
    what: 'How the entry should repeat (every day, every week, every month and so on) is ' +
          'missing or not recognised. Nothing was saved.',
    todo: 'Choose how the entry repeats.',
    back: true },
  { key: 'ErrorRepeatDay', kind: 'input', title: 'The repeat day is not valid',
    what: 'The day on which the entry should repeat is missing or not a number. ' +
          'Nothing was saved.',
    todo: 'Choose the day the entry repeats on.',
    back: true },
  { key: 'ErrorDateConflict', kind: 'input', title: 'Those days are already taken',
    what: 'Another entry of the same kind already covers one of the days you chose, and ' +
          'the two may not overlap. Nothing was saved.',
    todo: 'Choose other days, or change the existing entry first.',
    back: true },
  { key: 'ErrorTimeConflict', kind: 'input', title: 'That time is already reserved',
    what: 'The facility is already reserved for part of the time you chose. ' +
          'Nothing was saved.',
    todo: 'Choose another time or another facility; the reservation list shows what is ' +
          'free.',
    back: true },

  // Mail.
  { key: 'ErrorPOP3ServerNotDefined', kind: 'mail', title: 'No server is set up for incoming mail',
    what: 'The POP3 server, from which mail is fetched, has not been entered in the server ' +
          'settings.',
    todo: 'Ask your administrator to enter the POP3 server.' },
  { key: 'ErrorPOP3FailToConnect', kind: 'mail', title: 'The incoming mail server cannot be reached',
    what: 'The server could not connect to the POP3 server to fetch your mail.',
    todo: `Try again later. ${kTellAdmin}.` },
  { key: 'ErrorPOP3User', kind: 'mail', title: 'The mail account name was refused',
    what: 'The POP3 server does not know the mail account name in your settings.',
    todo: 'Check the account name in your mail settings, or ask your administrator.' },
  { key: 'ErrorPOP3Password', kind: 'mail', title: 'The mail password was refused',
    what: 'The POP3 server did not accept the password of your mail account.',
    todo: 'Check the password in your mail settings and try again.' },
  { key: 'ErrorPOP3FailToReceive', kind: 'mail', title: 'Your mail could not be fetched',
    what: 'The POP3 server stopped answering while your mail was being fetched.',
    todo: `Try again in a moment. ${kTellAdmin}.` },
  { key: 'ErrorPOP3FailToDelete', kind: 'mail', title: 'Mail could not be deleted on the server',
    what: 'The POP3 server did not confirm that a message was deleted.',
    todo: 'Try again later; the message may still be on the server.' },
  { key: 'ErrorSMTPServerNotDefined', kind: 'mail', title: 'No server is set up for outgoing mail',
    what: 'The SMTP server, through which mail is sent, has not been entered in the server ' +
          'settings. Nothing was sent.',
    todo: 'Ask your administrator to enter the SMTP server.' },
  { key: 'ErrorSMTPFailToConnect', kind: 'mail', title: 'The outgoing mail server cannot be reached',
    what: 'The server could not connect to the SMTP server, so your message was not sent.',
    todo: `Try again later. ${kTellAdmin}.` },
  { key: 'ErrorSMTPFailToSend', kind: 'mail', title: 'The message could not be sent',
    what: 'The SMTP server refused the message, or the connection broke off while it was ' +
          'being sent.',
    todo: 'Check the addresses and try again later.' },
  { key: 'ErrorMailAddress', kind: 'mail', title: 'The mail address cannot be used',
    what: 'Your mail address is missing or is not a valid address, so nothing could be ' +
          'sent.',
    todo: 'Enter a correct mail address in your user settings and try again.' },
  { key: 'ErrorWinsock', kind: 'mail', title: 'The network could not be used',
    what: 'The server could not start its network connection for mail.',
    todo: `${kTellAdmin}.` },

  // The modules.
  { key: 'BulletinErrorBoardNotSpecified', kind: 'input', title: 'No board was chosen',
    what: 'Articles belong to a bulletin board, and no board was chosen.',
    todo: 'Open a board first, then write or read its articles from there.' },
  { key: 'AddressErrorImportFile', kind: 'input', title: 'The file is not a text file',
    what: 'Address cards are imported from a comma-separated text file, and the file sent ' +
          'holds bytes that no text file has. Nothing was imported.',
    todo: 'Save the cards as comma-separated text (CSV) and import that file.',
    back: true },
  { key: 'ForumErrorForumNotSpecified', kind: 'input', title: 'No forum was chosen',
    what: 'Contributions belong to a forum, and no forum was chosen.',
    todo: 'Open a forum first, then write or read its contributions from there.' },
  { key: 'ScheduleErrorNoMember', kind: 'input', title: 'No participants were chosen',
    what: 'The event needs at least one participant or a group, and none was chosen. ' +
          'Nothing was saved.',
    todo: 'Add participants or choose a group, and save again.',
    back: true },
  { key: 'WebMailErrorSender', kind: 'mail', title: 'Your sender address is missing',
    what: 'A message is sent from your mail address, and none is set in your user ' +
          'settings. Nothing was sent.',
    todo: 'Enter your mail address in your user settings, then send the message again.' },
  { key: 'WebMailErrorReceiver', kind: 'mail', title: 'No usable recipient',
    what: 'The message has no recipient in To or Cc, an address could not be read, or the ' +
          'mail server refused a recipient. Nothing was sent.',
    todo: 'Check the addresses in To, Cc and Bcc, and send again.',
    back: true },
  { key: 'WebMailErrorFileSizeOver', kind: 'mail', title: 'The file is too large to attach',
    what: 'A file attached to a message may be at most 256 KB, and this one is larger.',
    todo: 'Make the file smaller, for example by compressing it, or share it in the ' +
          'cabinet and send a note instead.',
    back: true },
  { key: 'WebMailErrorSendSizeOver', kind: 'mail', title: 'The message is too large to send',
    what: 'A message and its attachments together may be at most 256 KB. ' +
          'Nothing was sent.',
    todo: 'Remove an attachment or shorten the text, then send again.',
    back: true },
  { key: 'WebMailErrorFailToDELE', kind: 'mail', title: 'Mail on the server could not be deleted',
    what: 'Before deleting messages the server asks the POP3 server for its list of ' +
          'messages, and that list could not be read. Nothing was deleted.',
    todo: 'Try again in a moment.' },
];

// Text for HTML element content and attribute values.
function escapeHtml(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
             .replace(/"/g, '&quot;');
}

// The page frame around `body` (lines of the body, without its tags). Every page keeps the
// site's bar, so a visitor who lands on an error still has the way round the site.
function frame(title, body) {
  return [
    '<!DOCTYPE html>',
    '<html lang="en">',
    '<head>',
    '<meta charset="Shift_JIS">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<title>${escapeHtml(title)} - Nimbex</title>`,
    '<!--#include file="_style.inc"-->',
    '</head>',
    '<body>',
    '<!--#include file="_bar.inc"-->',
    ...body,
    '</body>',
    '</html>',
    '',
  ].join('\n');
}

// The links out of a page; the first is drawn as a button unless the page has a form,
// whose own button is then the one to press.
function actions(names, { withButton = true } = {}) {
  const links = names.map((name, i) => {
    const [href, label] = kLinks[name];
    const cls = withButton && i === 0 ? ' class="button"' : '';
    return `<a${cls} href="${escapeHtml(href)}">${escapeHtml(label)}</a>`;
  });
  return ['<nav class="actions" aria-label="Where to go next">', ...links, '</nav>'];
}

// The user login form. `page` names the page to show after logging in. Who logs in is
// chosen by number, or by name from a group's members or from the names (the includes
// hold the script that lists them).
function loginForm(page) {
  return [
    '<!--#include file="_login_pick.inc"-->',
    '<form method="post" action="nimbex.exe">',
    '<input type="hidden" name="_System" value="Login">',
    '<input type="hidden" name="_Login" value="1">',
    `<input type="hidden" name="page" value="${escapeHtml(page)}">`,
    '<!--#include file="_login_who.inc"-->',
    '<label for="login-password">Password</label>',
    '<input id="login-password" name="Password" type="password" ' +
        'autocomplete="current-password">',
    '<p class="hint">Leave the password empty if you have none.</p>',
    '<button type="submit">Log in</button>',
    '</form>',
  ];
}

function adminForm(page) {
  return [
    '<form method="post" action="nimbex.exe">',
    '<input type="hidden" name="_System" value="Admin">',
    `<input type="hidden" name="page" value="${escapeHtml(page)}">`,
    '<label for="admin-password">Administrator password</label>',
    '<input id="admin-password" name="Password" type="password" ' +
        'autocomplete="current-password" required>',
    '<button type="submit">Log in as administrator</button>',
    '</form>',
  ];
}

const kForms = { login: loginForm, admin: adminForm };

export function errorPage(entry) {
  const body = [
    `<main class="${entry.kind}">`,
    `<p class="kind">${escapeHtml(kKinds[entry.kind])}</p>`,
    `<h1>${escapeHtml(entry.title)}</h1>`,
    `<p>${escapeHtml(entry.what)}</p>`,
    `<p class="todo">${escapeHtml(entry.todo)}</p>`,
  ];
  if (entry.back) body.push(`<p>${escapeHtml(kBackHint)}</p>`);
  if (entry.form) body.push(...kForms[entry.form]('index'));
  // After a form was sent, the way back to it comes first (the include decides).
  const links = actions(['top', ...(entry.links || [])], { withButton: false });
  links.splice(1, 0, '<!--#include file="_back.inc"-->');
  body.push(...links);
  body.push(`<p class="key">Error code: <code>${escapeHtml(entry.key)}</code></p>`);
  body.push('</main>');
  return frame(entry.title, body);
}

// The pages shown when a visitor must log in first.
const kLoginPages = [
  { name: 'Login', title: 'Log in',
    lead: 'This page is for members. Log in with your user number and password.',
    form: 'login', links: ['top', 'admin'] },
  { name: 'LoginAdmin', title: 'Administrator login',
    lead: 'This page is for the administrator. Enter the administrator password.',
    form: 'admin', next: 'Admin', links: ['top', 'login'] },
];

// The names of the module table, in table order, as the built program registers them
// (`nimbexctl modules`; NIMBEX_BUILD_DIR names the build, default build/).
export function moduleTableNames() {
  const build = path.resolve(process.env.NIMBEX_BUILD_DIR || path.join(here, '..', 'build'));
  const tool = path.join(build, 'nimbexctl');
  if (!fs.existsSync(tool)) {
    throw new Error(`${tool} is missing: the module table is read from it, build it first`);
  }
  const out = execFileSync(tool, ['modules'], { encoding: 'utf8' });
  return out.split('\n').filter((line) => line).map((line) => line.split(' ')[1]);
}

// The module's own login page, shown when posting in a module needs a login first.
function moduleLoginPages() {
  return moduleTableNames().map((module) => ({
    name: `${module}Login`, title: `Log in to use ${module}`,
    lead: `Writing in ${module} is for members. Log in with your user number and password, ` +
        'then try again.',
    form: 'login', links: ['top', 'admin'],
  }));
}

function loginPage(entry) {
  return frame(entry.title, [
    '<main class="login">',
    `<h1>${escapeHtml(entry.title)}</h1>`,
    `<p>${escapeHtml(entry.lead)}</p>`,
    ...kForms[entry.form](entry.next || 'index'),
    ...actions(entry.links, { withButton: false }),
    '</main>',
  ]);
}

// Every page this script makes: file name under page/ and its text.
export function allPages() {
  const pages = new Map();
  for (const entry of kErrorPages) pages.set(`${entry.key}.html`, errorPage(entry));
  for (const entry of [...kLoginPages, ...moduleLoginPages()]) {
    pages.set(`${entry.name}.html`, loginPage(entry));
  }
  return pages;
}

// What a page must avoid to read the same literally and through the template engine: a
// line starting with an apostrophe is a script line, "$" before a letter or "_" is a
// reference, two backslashes at a line's end join it with the next, and lines are read in
// pieces of at most 1022 characters. Only ASCII, so the text is the same in every
// character set. Returns the problems found, one text each.
export function templateHazards(text) {
  const problems = [];
  text.split('\n').forEach((line, i) => {
    const where = `line ${i + 1}`;
    if (line.startsWith('\'')) problems.push(`${where} starts with an apostrophe`);
    if (/\$[A-Za-z_]/.test(line)) problems.push(`${where} holds a "$" reference`);
    if (/\\\\\r?$/.test(line)) problems.push(`${where} ends in two backslashes`);
    if (line.length > 1000) problems.push(`${where} is longer than 1000 characters`);
    if (/[^\x09\x0a\x0d\x20-\x7e]/.test(line)) problems.push(`${where} is not plain ASCII`);
  });
  return problems;
}

function main(args) {
  const check = args.includes('--check');
  let stale = 0;
  for (const [name, text] of allPages()) {
    const problems = templateHazards(text);
    if (problems.length) throw new Error(`${name}: ${problems.join('; ')}`);
    const file = path.join(PAGE_DIR, name);
    const old = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null;
    if (old === text) continue;
    stale++;
    if (check) console.error(`page/${name} is not what scripts/make-pages.mjs makes`);
    else fs.writeFileSync(file, text);
  }
  if (check && stale) process.exit(1);
  if (!check) console.log(`${allPages().size} pages, ${stale} rewritten`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2));
}
