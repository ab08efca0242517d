// Throwaway sites served by lighttpd on loopback, and headless Chromium to look at them.
//
// A test makes its own site with withSite(), which lays it out through scripts/make-site
// (the same steps as scripts/serve), serves it on a free 127.0.0.1 port with lighttpd as a
// child process, and stops the server and removes the folder afterwards. withPage() adds a
// Chromium with a fresh profile. Every wait is bounded, and a run leaves no process behind:
// each server dies with this process, and each browser is checked gone after closing.
//
// Environment: NIMBEX_ROOT (the repository), NIMBEX_BUILD_DIR (its build, holding
// nimbex.exe), NIMBEX_CHROMIUM (a Chromium binary; else "chromium" on PATH).

import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export const ROOT = path.resolve(process.env.NIMBEX_ROOT || path.join(here, '..', '..'));
export const BUILD_DIR = path.resolve(process.env.NIMBEX_BUILD_DIR || path.join(ROOT, 'build'));
export const SCREENSHOT_DIR = path.join(BUILD_DIR, 'screenshots');

// Bounds on every wait, in milliseconds.
const kMakeSiteTimeout = 30_000;
const kServerStartTimeout = 10_000;
const kServerStopTimeout = 5_000;
const kRequestTimeout = 10_000;
const kBrowserLaunchTimeout = 30_000;
const kPageTimeout = 15_000;
// Attempts at starting a server when another process takes the chosen port first.
const kPortAttempts = 5;

// The viewport of every page, so screenshots have a known size.
export const VIEWPORT = { width: 1024, height: 768 };

// Servers still running; killed outright if this process exits before stopping them.
const liveServers = new Set();
process.on('exit', () => {
  for (const child of liveServers) child.kill('SIGKILL');
});

// Ports handed out by this process, never handed out twice, so one test cannot reach a
// server that an earlier test started.
const usedPorts = new Set();

// Rejects with a message naming `what` when `promise` has not settled within `ms`.
export async function withDeadline(promise, ms, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no result within ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, deadline]);
  } finally {
    clearTimeout(timer);
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Finds an executable by name on PATH (plus the system folders, which root's PATH may lack).
function findOnPath(name) {
  const dirs = (process.env.PATH || '').split(path.delimiter).filter(Boolean);
  for (const dir of [...dirs, '/usr/sbin', '/usr/bin', '/sbin', '/bin']) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      if (fs.statSync(candidate).isFile()) return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

// The Chromium to drive: NIMBEX_CHROMIUM, else "chromium" on PATH. Throws when there is none.
export function findChromium() {
  const setting = process.env.NIMBEX_CHROMIUM;
  if (setting) {
    const found = setting.includes('/') ? setting : findOnPath(setting);
    if (found && fs.existsSync(found)) return path.resolve(found);
    throw new Error(`NIMBEX_CHROMIUM is set to "${setting}", which is not an executable`);
  }
  const found = findOnPath('chromium');
  if (!found) {
    throw new Error('Chromium not found on PATH: install Debian\'s "chromium" package ' +
                    '(scripts/test does so as root) or set NIMBEX_CHROMIUM');
  }
  return found;
}

function findLighttpd() {
  const found = findOnPath('lighttpd');
  if (!found) throw new Error('lighttpd not found: install Debian\'s "lighttpd" package');
  return found;
}

// Asks the kernel for a free loopback port that this process has not used before.
async function freePort() {
  for (;;) {
    const port = await new Promise((resolve, reject) => {
      const server = net.createServer();
      server.once('error', reject);
      server.listen(0, '127.0.0.1', () => {
        const { port } = server.address();
        server.close(() => resolve(port));
      });
    });
    if (!usedPorts.has(port)) {
      usedPorts.add(port);
      return port;
    }
  }
}

// Runs a program to its end; rejects with its output when it fails or overruns.
function run(file, args, { timeout, env } = {}) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { timeout, env: { ...process.env, ...env }, killSignal: 'SIGKILL' },
             (error, stdout, stderr) => {
               if (error) {
                 reject(new Error(`${path.basename(file)} ${args.join(' ')} failed: ` +
                                  `${error.message}\n${stdout}${stderr}`));
               } else {
                 resolve(stdout);
               }
             });
  });
}

// One request sent exactly as given (no normalising of the path), answered in full.
// Resolves to { status, headers, body } with the body as text.
export function httpGet(port, requestPath, { timeout = kRequestTimeout, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port, path: requestPath, method: 'GET', headers, agent: false },
      (res) => {
        const chunks = [];
        res.on('data', (chunk) => chunks.push(chunk));
        res.on('end', () => resolve({
          status: res.statusCode,
          headers: res.headers,
          body: Buffer.concat(chunks).toString('latin1'),
        }));
        res.on('error', reject);
      });
    req.setTimeout(timeout, () => req.destroy(new Error(`GET ${requestPath}: no answer in ${timeout} ms`)));
    req.on('error', reject);
    req.end();
  });
}

// A site folder served by one lighttpd child process.
export class Site {
  constructor(holder, root, port, child, output) {
    this.holder = holder;    // the temporary folder that holds the site and nothing else
    this.root = root;        // the site folder: nimbex.exe, page/, data/, file/, modules/
    this.port = port;
    this.pid = child.pid;    // lighttpd's process id
    this.child_ = child;
    this.output_ = output;   // lighttpd's standard output and error so far
    this.exited_ = new Promise((resolve) => child.once('exit', resolve));
  }

  get origin() { return `http://127.0.0.1:${this.port}`; }

  // The address of `requestPath` (starting with "/") on this site.
  url(requestPath = '/nimbex.exe') { return this.origin + requestPath; }

  // Stops the server by its pid, waits for it to end, and removes the site folder.
  async stop() {
    if (this.child_.exitCode === null && this.child_.signalCode === null) {
      this.child_.kill('SIGTERM');
      try {
        await withDeadline(this.exited_, kServerStopTimeout, `stopping lighttpd ${this.pid}`);
      } catch {
        this.child_.kill('SIGKILL');
        await withDeadline(this.exited_, kServerStopTimeout, `killing lighttpd ${this.pid}`);
      }
    }
    liveServers.delete(this.child_);
    fs.rmSync(this.holder, { recursive: true, force: true });
  }

  // What lighttpd reported, for failure messages.
  diagnostics() {
    let log = '';
    try {
      log = fs.readFileSync(path.join(this.root, 'lighttpd-error.log'), 'utf8');
    } catch {
      // no log yet
    }
    return `lighttpd output:\n${this.output_.text}\nerror log:\n${log}`;
  }
}

// Starts lighttpd on an already laid-out site; resolves once it answers, or rejects with
// { portTaken } when the port was taken by someone else meanwhile.
async function serve(holder, root, port) {
  const conf = path.join(root, 'lighttpd.conf');
  const lighttpd = findLighttpd();
  // setpriv makes the kernel kill lighttpd when this process dies, however it dies.
  const setpriv = findOnPath('setpriv');
  const [file, args] = setpriv
    ? [setpriv, ['--pdeathsig', 'KILL', lighttpd, '-D', '-f', conf]]
    : [lighttpd, ['-D', '-f', conf]];
  const child = spawn(file, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  liveServers.add(child);
  const output = { text: '' };
  child.stdout.on('data', (d) => { output.text += d; });
  child.stderr.on('data', (d) => { output.text += d; });
  const site = new Site(holder, root, port, child, output);
  await new Promise((resolve, reject) => {
    child.once('spawn', resolve);
    child.once('error', reject);
  });

  const deadline = Date.now() + kServerStartTimeout;
  let lastError = null;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) break;
    try {
      await httpGet(port, '/', { timeout: 1000 });
      return site;
    } catch (error) {
      lastError = error;
      await sleep(50);
    }
  }
  const exited = child.exitCode !== null || child.signalCode !== null;
  const report = site.diagnostics();
  liveServers.delete(child);
  if (!exited) {
    child.kill('SIGKILL');
    await withDeadline(site.exited_, kServerStopTimeout, `killing lighttpd ${child.pid}`);
  } else {
    await site.exited_;
  }
  const error = new Error(exited
    ? `lighttpd exited at start (code ${child.exitCode}, signal ${child.signalCode})\n${report}`
    : `lighttpd did not answer within ${kServerStartTimeout} ms (${lastError?.message})\n${report}`);
  error.portTaken = /address already in use/i.test(report);
  throw error;
}

// Makes a fresh site in a new temporary folder and serves it on a free loopback port.
// `env` is passed to scripts/make-site (for example NIMBEX_ADMIN_PASSWORD).
export async function startSite({ env = {} } = {}) {
  const exe = path.join(BUILD_DIR, 'nimbex.exe');
  if (!fs.existsSync(exe)) throw new Error(`${exe} is missing: build first`);
  const holder = fs.mkdtempSync(path.join(os.tmpdir(), 'nimbex-site-'));
  const root = path.join(holder, 'site');
  try {
    for (let attempt = 1; ; attempt++) {
      const port = await freePort();
      await run(path.join(ROOT, 'scripts', 'make-site'), [root, String(port)],
                { timeout: kMakeSiteTimeout, env: { NIMBEX_BUILD_DIR: BUILD_DIR, ...env } });
      try {
        return await serve(holder, root, port);
      } catch (error) {
        if (!error.portTaken || attempt >= kPortAttempts) throw error;
      }
    }
  } catch (error) {
    fs.rmSync(holder, { recursive: true, force: true });
    throw error;
  }
}

// Runs `fn(site)` with a fresh site, and stops it whatever happens.
export async function withSite(fn, options) {
  const site = await startSite(options);
  try {
    return await fn(site);
  } finally {
    await site.stop();
  }
}

// Ids of the running processes whose command line mentions `text`.
export function processesMentioning(text) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').includes(text)) found.push(Number(name));
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

let playwright = null;

async function loadPlaywright() {
  if (playwright) return playwright;
  try {
    playwright = await import('playwright-core');
  } catch (error) {
    throw new Error('playwright-core is not installed: run "npm ci" in tests/browser ' +
                    `(scripts/test does so)\n${error.message}`);
  }
  return playwright;
}

// A headless Chromium with a profile of its own in a new temporary folder.
export class Browser {
  constructor(context, home) {
    this.context = context;
    this.home = home;   // holds the profile and Chromium's other per-user folders
  }

  // A new page with the standard bounds on waiting.
  async newPage() {
    const page = await this.context.newPage();
    page.setDefaultTimeout(kPageTimeout);
    page.setDefaultNavigationTimeout(kPageTimeout);
    return page;
  }

  // Closes the browser, checks that none of its processes outlive it, removes the profile.
  async close() {
    try {
      await withDeadline(this.context.close(), kPageTimeout, 'closing Chromium');
    } finally {
      let left = [];
      for (let i = 0; i < 40; i++) {
        left = processesMentioning(this.home);
        if (left.length === 0) break;
        await sleep(50);
      }
      for (const pid of left) {
        try { process.kill(pid, 'SIGKILL'); } catch { /* ended meanwhile */ }
      }
      fs.rmSync(this.home, { recursive: true, force: true });
      if (left.length) throw new Error(`Chromium processes outlived the browser: ${left.join(' ')}`);
    }
  }
}

// The switches Chromium gets: headless, and quiet on a machine with no outside network.
export const CHROMIUM_ARGS = [
  '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export async function launchBrowser() {
  const { chromium } = await loadPlaywright();
  const executablePath = findChromium();
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'nimbex-chromium-'));
  const profile = path.join(home, 'profile');
  fs.mkdirSync(profile);
  try {
    // The profile goes to Chromium as its --user-data-dir; the XDG folders keep its crash
    // database and caches out of the user's home.
    const context = await chromium.launchPersistentContext(profile, {
      executablePath,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: VIEWPORT,
      timeout: kBrowserLaunchTimeout,
      env: {
        ...process.env,
        XDG_CONFIG_HOME: path.join(home, 'config'),
        XDG_CACHE_HOME: path.join(home, 'cache'),
      },
    });
    return new Browser(context, home);
  } catch (error) {
    for (const pid of processesMentioning(home)) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* ended meanwhile */ }
    }
    fs.rmSync(home, { recursive: true, force: true });
    throw error;
  }
}

// Runs `fn(page, browser)` in a fresh browser, and closes it whatever happens.
export async function withPage(fn) {
  const browser = await launchBrowser();
  let result;
  try {
    result = await fn(await browser.newPage(), browser);
  } finally {
    await browser.close();
  }
  return result;
}

// Runs `fn(site, page)` with a fresh site and a fresh browser.
export async function withSiteAndPage(fn, options) {
  return withSite((site) => withPage((page) => fn(site, page)), options);
}

// Saves a PNG of what the page shows as build/screenshots/<name>.png; returns its path.
export async function saveScreenshot(page, name) {
  if (!/^[A-Za-z0-9_-]+$/.test(name)) throw new Error(`bad screenshot name "${name}"`);
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const file = path.join(SCREENSHOT_DIR, `${name}.png`);
  fs.rmSync(file, { force: true });   // never mistake an old picture for a new one
  await page.screenshot({ path: file });
  return file;
}

// Width and height from a PNG file's header; throws when the file is not a PNG.
export function pngSize(file) {
  const bytes = fs.readFileSync(file);
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (bytes.length < 24 || !bytes.subarray(0, 8).equals(signature) ||
      bytes.toString('latin1', 12, 16) !== 'IHDR') {
    throw new Error(`${file} is not a PNG`);
  }
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}
