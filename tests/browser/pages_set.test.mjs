// The page set as files: one page per error key, pages up to date with the table they are
// made from, and nothing in any page that the template language would read differently.

import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { ROOT } from './harness.mjs';
import {
  PAGE_DIR, allPages, kErrorPages, kKinds, templateHazards,
} from '../../scripts/make-pages.mjs';

const pageFiles = fs.readdirSync(PAGE_DIR).filter((name) => /\.(html|inc)$/.test(name));

test('the table is read from the page folder the site serves', () => {
  assert.equal(PAGE_DIR, path.join(ROOT, 'page'));
});

test('every error key has a page file named exactly by the key', () => {
  const keys = kErrorPages.map((entry) => entry.key);
  assert.equal(new Set(keys).size, keys.length, 'no key is listed twice');
  for (const key of keys) {
    assert.match(key, /^[A-Za-z0-9]+$/, key);
    assert.ok(fs.existsSync(path.join(PAGE_DIR, `${key}.html`)), `page/${key}.html is missing`);
  }
});

test('every table row is complete', () => {
  for (const entry of kErrorPages) {
    assert.ok(entry.kind in kKinds, `${entry.key}: kind "${entry.kind}"`);
    for (const field of ['title', 'what', 'todo']) {
      assert.ok(entry[field] && entry[field].length > 10, `${entry.key}: ${field}`);
    }
    assert.match(entry.what + entry.todo, /\.$/, `${entry.key}: sentences end`);
  }
  const titles = kErrorPages.map((entry) => entry.title);
  assert.equal(new Set(titles).size, titles.length, 'no two keys share a heading');
});

test('the committed pages are what the table makes', () => {
  for (const [name, text] of allPages()) {
    const file = path.join(PAGE_DIR, name);
    assert.ok(fs.existsSync(file), `page/${name} is missing`);
    assert.equal(fs.readFileSync(file, 'utf8'), text,
                 `page/${name} differs: run scripts/make-pages.mjs`);
  }
});

test('no made page holds text the template language would change', () => {
  for (const name of allPages().keys()) {
    const text = fs.readFileSync(path.join(PAGE_DIR, name), 'utf8');
    assert.deepEqual(templateHazards(text), [], name);
  }
});

// Pages written by hand use the script language; they still hold only ASCII, so they read
// the same in the character set they declare, and no line is long enough to be cut.
test('the pages written by hand are plain ASCII in short lines', () => {
  const made = new Set(allPages().keys());
  const byHand = pageFiles.filter((name) => !made.has(name));
  assert.ok(byHand.includes('index.html') && byHand.includes('AdminUsers.html'), 'found');
  for (const name of byHand) {
    const lines = fs.readFileSync(path.join(PAGE_DIR, name), 'utf8').split('\n');
    lines.forEach((line, i) => {
      assert.doesNotMatch(line, /[^\x09\x20-\x7e]/, `${name} line ${i + 1}`);
      assert.ok(line.length <= 1000, `${name} line ${i + 1} is too long`);
    });
  }
});

// The hazard check itself, on lines that must and must not be caught.
const kHazardCases = [
  ['\'if $x\n', ['starts with an apostrophe', 'holds a "$" reference']],
  ['costs $5\n', []],
  ['total $_raw\n', ['holds a "$" reference']],
  ['joined \\\\\nnext\n', ['ends in two backslashes']],
  ['one \\\n', []],
  ['caf\u00e9\n', ['is not plain ASCII']],
  [`${'x'.repeat(1001)}\n`, ['is longer than 1000 characters']],
  ['<p>plain</p>\n', []],
];

test('the hazard check finds each hazard and nothing else', () => {
  for (const [text, expected] of kHazardCases) {
    const found = templateHazards(text).map((problem) => problem.replace(/^line \d+ /, ''));
    assert.deepEqual(found, expected, JSON.stringify(text));
  }
});

// The body tests of the page writer match these forms anywhere in a line.
const kOpening = /<body|<BODY|<Body/;
const kClosing = /<\/body|<\/BODY|<\/Body/;

test('each page has its body start and its closing body tag on lines of their own',
     () => {
  for (const name of pageFiles.filter((n) => n.endsWith('.html'))) {
    const lines = fs.readFileSync(path.join(PAGE_DIR, name), 'utf8').split('\n');
    const opening = lines.filter((line) => kOpening.test(line));
    const closing = lines.filter((line) => kClosing.test(line));
    assert.deepEqual(opening, ['<body>'], `${name}: one body start tag, alone on its line`);
    assert.deepEqual(closing, ['</body>'], `${name}: one closing body tag, alone on its line`);
    assert.ok(lines.indexOf('<body>') < lines.indexOf('</body>'), name);
    // The character set is declared early enough for the browser's pre-scan.
    const head = lines.slice(0, lines.indexOf('<body>')).join('\n');
    assert.ok(head.indexOf('<meta charset="Shift_JIS">') >= 0, `${name}: charset`);
    assert.ok(head.indexOf('<meta charset="Shift_JIS">') < 1024, `${name}: charset early`);
    assert.ok(head.includes('<!--#include file="_style.inc"-->'), `${name}: stylesheet`);
  }
});

test('included files include nothing and hold no body tags', () => {
  for (const name of pageFiles.filter((n) => n.endsWith('.inc'))) {
    const text = fs.readFileSync(path.join(PAGE_DIR, name), 'utf8');
    assert.doesNotMatch(text, /<!--#include/, `${name}: an include here would be written out`);
    assert.doesNotMatch(text, kOpening, name);
    assert.doesNotMatch(text, kClosing, name);
    assert.match(name, /^[A-Za-z0-9_.-]+$/, name);
  }
});

// The stylesheet is cached for a year, so its link must change whenever the sheet does.
test('the stylesheet link names the version of the sheet it links', () => {
  const sheet = fs.readFileSync(path.join(ROOT, 'static', 'nimbex.css'));
  const version = crypto.createHash('sha256').update(sheet).digest('hex').slice(0, 12);
  const include = fs.readFileSync(path.join(PAGE_DIR, '_style.inc'), 'utf8');
  assert.match(include, /<link rel="stylesheet" href="static\/nimbex\.css\?v=[0-9a-f]{12}">/);
  assert.ok(include.includes(`nimbex.css?v=${version}"`),
            'page/_style.inc links an older sheet: put the first 12 hex digits of the ' +
            `sheet's SHA-256 (${version}) into it`);
});
