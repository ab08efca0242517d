// The mail tests' own servers for browser tests: the test Dovecot (POP3) and the SMTP sink
// of tests/mail, run on loopback by build/mail_test_servers and stopped by its process id.
//
//   const mail = await startMailServers({ alice: 'pw' });
//   await mail.deliver('alice', rawMessageText);   // into alice's new mail
//   mail.sentMessages();                           // raw texts the SMTP sink received
//   mail.readSent(1);                              // what a mail reader shows of message 1
//   await mail.stop();

import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { BUILD_DIR, ROOT, withDeadline } from './harness.mjs';

const kStartTimeout = 30_000;
const kDeliverTimeout = 10_000;
const kStopTimeout = 10_000;

const live = new Set();
process.on('exit', () => {
  for (const child of live) child.kill('SIGKILL');
});

class MailServers {
  constructor(child, ports, sinkDir) {
    this.child_ = child;
    this.pop3Port = ports.pop3;
    this.smtpPort = ports.smtp;
    this.sinkDir = sinkDir;
    this.pending_ = [];
    this.exited_ = new Promise((resolve) => child.once('exit', resolve));
    this.scratch_ = fs.mkdtempSync(path.join(os.tmpdir(), 'nimbex-mail-'));
    this.delivered_ = 0;
  }

  // The settings the administration's form takes for these servers.
  get pop3Setting() { return `127.0.0.1:${this.pop3Port}`; }
  get smtpSetting() { return `127.0.0.1:${this.smtpPort}`; }

  // Puts a message (text or bytes) into the user's new mail.
  async deliver(user, message) {
    const file = path.join(this.scratch_, `${++this.delivered_}.eml`);
    fs.writeFileSync(file, message);
    const answer = new Promise((resolve) => this.pending_.push(resolve));
    this.child_.stdin.write(`deliver ${user} ${file}\n`);
    const line = await withDeadline(answer, kDeliverTimeout, `delivering to ${user}`);
    if (line !== 'ok') throw new Error(`delivering to ${user}: ${line}`);
  }

  onLine_(line) {
    const resolve = this.pending_.shift();
    if (resolve) resolve(line);
  }

  // The raw messages the SMTP sink has stored, in order of arrival.
  sentMessages() {
    const out = [];
    for (let n = 1; fs.existsSync(path.join(this.sinkDir, `${n}.eml`)); ++n) {
      out.push(fs.readFileSync(path.join(this.sinkDir, `${n}.eml`)));
    }
    return out;
  }

  // What Python's email package reads from stored message n (from 1):
  // { subject, from, to, cc, body, attachments: [{ name, type, content (Buffer) }] }.
  async readSent(n) {
    const output = await new Promise((resolve, reject) => {
      execFile('/usr/bin/python3', [path.join(ROOT, 'tests/mail/read_message.py'),
                                    path.join(this.sinkDir, `${n}.eml`)],
               { timeout: 20_000 }, (error, stdout, stderr) => {
                 if (error) reject(new Error(`${error.message}\n${stderr}`));
                 else resolve(stdout);
               });
    });
    const read = { attachments: [] };
    for (const line of output.split('\n').filter(Boolean)) {
      const [name, ...values] = line.split('\t');
      const bytes = values.map((v) => Buffer.from(v, 'hex'));
      if (name === 'attachment') {
        read.attachments.push({ name: bytes[0].toString('utf8'), type: bytes[1].toString('utf8'),
                                content: bytes[2] });
      } else {
        read[name] = bytes[0].toString('utf8');
      }
    }
    return read;
  }

  // Ends the servers' program (it stops both servers) by its process id.
  async stop() {
    if (this.child_.exitCode === null && this.child_.signalCode === null) {
      this.child_.stdin.end();
      try {
        await withDeadline(this.exited_, kStopTimeout, `stopping mail servers ${this.child_.pid}`);
      } catch {
        this.child_.kill('SIGKILL');
        await withDeadline(this.exited_, kStopTimeout, `killing mail servers ${this.child_.pid}`);
      }
    }
    live.delete(this.child_);
    fs.rmSync(this.scratch_, { recursive: true, force: true });
  }
}

// Starts Dovecot with the users (name to password) and the SMTP sink.
export async function startMailServers(users) {
  const program = path.join(BUILD_DIR, 'mail_test_servers');
  const args = Object.entries(users).map(([user, password]) => `${user}:${password}`);
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  live.add(child);
  let servers = null;
  let buffered = '';
  const ready = new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`mail servers ended (${code}): ${buffered}`)));
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      buffered += chunk;
      for (let end; (end = buffered.indexOf('\n')) >= 0;) {
        const line = buffered.slice(0, end);
        buffered = buffered.slice(end + 1);
        if (servers) {
          servers.onLine_(line);
          continue;
        }
        const m = /^pop3 (\d+) smtp (\d+) sink (.+)$/.exec(line);
        if (!m) {
          reject(new Error(`mail servers: ${line}${buffered}`));
          return;
        }
        servers = new MailServers(child, { pop3: Number(m[1]), smtp: Number(m[2]) }, m[3]);
        resolve(servers);
      }
    });
  });
  try {
    return await withDeadline(ready, kStartTimeout, 'starting the mail servers');
  } catch (error) {
    child.kill('SIGKILL');
    live.delete(child);
    throw error;
  }
}

// Runs `body(mail)` with fresh servers, stopping them afterwards whatever happens.
export async function withMailServers(users, body) {
  const mail = await startMailServers(users);
  try {
    return await body(mail);
  } finally {
    await mail.stop();
  }
}
