// Shared pieces of the browser tests: Debian's Chromium through playwright-core, a line
// protocol client for checking the card from the side, and the host's restart.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, writeFileSync, openSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const BANDS = [30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000];
export const PHONE = { width: 390, height: 844 };

function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run the tests through tests/browser/run.sh`);
  return value;
}

export const webPort = () => Number(requiredEnv('ORV_WEB_PORT'));
export const linePort = () => Number(requiredEnv('ORV_LINE_PORT'));
export const baseUrl = () => `http://127.0.0.1:${webPort()}`;

// Chromium from the system, never a downloaded one, with a profile of its own.
export async function launchBrowser(contextOptions = {}) {
  const profile = mkdtempSync(path.join(tmpdir(), 'orvatone-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ORV_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
    viewport: PHONE,
    ...contextOptions,
  });
  return {
    // Pages share the one context; each test opens its own page.
    async newPage({ colorScheme = 'light' } = {}) {
      const page = await context.newPage();
      await page.emulateMedia({ colorScheme });
      return page;
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// One line protocol connection: greeting first, then a state reply per command.
export class LineClient {
  static async open(port = linePort()) {
    const client = new LineClient();
    await new Promise((resolve, reject) => {
      client.socket = net.connect({ host: '127.0.0.1', port }, resolve);
      client.socket.once('error', reject);
    });
    client.socket.setEncoding('latin1');
    client.socket.on('data', (chunk) => {
      client.buffer += chunk;
      client.wake();
    });
    client.socket.on('close', () => {
      client.closed = true;
      client.wake();
    });
    const greeting = await client.readLine();
    if (greeting !== '200 Welcome') throw new Error(`unexpected greeting ${JSON.stringify(greeting)}`);
    return client;
  }

  constructor() {
    this.buffer = '';
    this.closed = false;
    this.waiter = null;
  }

  wake() {
    const w = this.waiter;
    this.waiter = null;
    if (w) w();
  }

  async readLine(timeoutMs = 5000) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const end = this.buffer.indexOf('\r\n');
      if (end >= 0) {
        const line = this.buffer.slice(0, end);
        this.buffer = this.buffer.slice(end + 2);
        return line;
      }
      if (this.closed) throw new Error('line protocol connection closed');
      const left = until - Date.now();
      if (left <= 0) throw new Error('no line from the host in time');
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiter = () => {
          clearTimeout(timer);
          resolve();
        };
      });
    }
  }

  // Sends one command and returns the ten levels of the state reply.
  async command(line) {
    this.socket.write(`${line}\n`);
    const lines = [];
    for (let i = 0; i < 12; i++) lines.push(await this.readLine());
    if (lines[0] !== '1' || lines[11] !== '.') throw new Error(`bad state reply ${JSON.stringify(lines)}`);
    const levels = lines.slice(1, 11).map((s) => {
      if (!/^-?\d+$/.test(s)) throw new Error(`bad level line ${JSON.stringify(s)}`);
      return Number(s);
    });
    return levels;
  }

  state() {
    return this.command('1');
  }

  close() {
    this.socket.destroy();
  }
}

// Polls `probe` until it returns something truthy; throws with the last value otherwise.
export async function eventually(probe, { timeoutMs = 5000, intervalMs = 25, what = 'condition' } = {}) {
  const until = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > until) throw new Error(`${what} not reached within ${timeoutMs} ms (last: ${JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

export async function api(method, urlPath, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetch(baseUrl() + urlPath, init);
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

// What the page shows for every band: slider value, readout and the slider's spoken value.
export function readSliders(page) {
  return page.evaluate(() => [...document.querySelectorAll('#bands .band')].map((band) => {
    const input = band.querySelector('input');
    return {
      hz: Number(input.dataset.hz),
      value: Number(input.value),
      readout: band.querySelector('.level').textContent,
      valuetext: input.getAttribute('aria-valuetext'),
      disabled: input.disabled,
    };
  }));
}

export const slider = (page, hz) => page.locator(`#bands input[data-hz="${hz}"]`);

// Screen coordinates of the thumb's centre for `level` on a vertical slider (top = +5).
export async function thumbPoint(page, hz, level) {
  const box = await slider(page, hz).boundingBox();
  const thumb = 26;
  const travel = box.height - thumb;
  return {
    x: box.x + box.width / 2,
    y: box.y + thumb / 2 + travel * (5 - level) / 10,
  };
}

// The host as run.sh started it: stopped and started again with the same settings folder.
export const host = {
  pidFile: () => requiredEnv('ORV_HOST_PID_FILE'),

  pid() {
    return Number(readFileSync(this.pidFile(), 'utf8').trim());
  },

  async stop() {
    const pid = this.pid();
    process.kill(pid, 'SIGTERM');
    await eventually(() => !alive(pid), { timeoutMs: 15000, what: `host ${pid} gone` });
  },

  async start() {
    const log = openSync(requiredEnv('ORV_HOST_LOG'), 'a');
    const child = spawn(requiredEnv('ORV_HOST_EXE'), [], {
      env: process.env, stdio: ['ignore', log, log], detached: true,
    });
    child.unref();
    writeFileSync(this.pidFile(), `${child.pid}\n`);
    await eventually(async () => (await portOpen(webPort())) && (await portOpen(linePort())),
      { timeoutMs: 20000, intervalMs: 100, what: 'host listening again' });
  },
};

// A process that has exited but is not yet reaped counts as gone.
function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch (_) {
    return false;
  }
}

function portOpen(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port });
    s.once('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });
}
