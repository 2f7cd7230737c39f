// What the browser tests share: a relay that serves the web build (started here on a free port), a
// headless bot, headless Chromium, the page's status and widgets (Module.arenaStatus/arenaWidgets),
// clicks and touches where a player would make them, and the pixels of a screenshot.
// Every test owns its relay's port (0: the system picks one), its bot's preference file and a folder
// for its screenshots (kept and printed; under $ARENA_ARTIFACTS when set, else the system's temp).
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

export const WAIT_MS = 90000;  // an upper bound for a slow machine, never a speed goal

let failures = 0;
export const check = (ok, what) => { console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`); if (!ok) failures++; return ok; };
export const failed = () => failures;

// node TEST.mjs WEB_DIR RELAY_BIN GAME_BIN ASSETS_DIR
export function argsOf(argv) {
  const [webDir, relayBin, gameBin, assetsDir] = argv.slice(2);
  if (!webDir || !relayBin || !assetsDir) {
    console.error('usage: TEST.mjs WEB_DIR RELAY_BIN GAME_BIN ASSETS_DIR');
    process.exit(2);
  }
  return { webDir, relayBin, gameBin, assetsDir };
}

// A folder of this run's own, for screenshots and the bot's preferences.
export function ownFolder(name) {
  const base = process.env.ARENA_ARTIFACTS || os.tmpdir();
  fs.mkdirSync(base, { recursive: true });
  const dir = fs.mkdtempSync(path.join(base, `${name}-`));
  console.log(`artefacts: ${dir}`);
  return dir;
}

// Collects a child's output lines; resolves `ready` on the first line that matches.
function lines(child, onLine) {
  let rest = '';
  const feed = (d) => {
    rest += d;
    let at;
    while ((at = rest.indexOf('\n')) >= 0) { onLine(rest.slice(0, at)); rest = rest.slice(at + 1); }
  };
  child.stdout.on('data', feed);
  child.stderr.on('data', feed);
}

// The relay with --web WEB_DIR on 127.0.0.1:0 (the assets' config, or `config`); resolves once it
// listens, with its port.
export async function startRelay({ relayBin, webDir, assetsDir }, config = null) {
  const args = ['--listen', '127.0.0.1:0', '--web', webDir, '--config', config || path.join(assetsDir, 'relay/relay.json'),
                '--rules', path.join(assetsDir, 'relay/rules.json')];
  const proc = spawn(relayBin, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const log = [];
  const port = await new Promise((ok, fail) => {
    lines(proc, (l) => { log.push(l); const m = /event=listening .*port=(\d+)/.exec(l); if (m) ok(Number(m[1])); });
    proc.on('exit', (code) => fail(new Error(`relay exited (${code}):\n${log.join('\n')}`)));
  });
  const exited = new Promise((ok) => proc.on('exit', ok));
  return { port, log, proc, stop: async () => { if (proc.exitCode === null) proc.kill('SIGTERM'); await exited; } };
}

// A headless bot in `room` on the relay; its status lines (one a second) are parsed as they come.
export function startBot({ gameBin, assetsDir }, port, room, folder, name = 'bot1') {
  const args = ['--headless', '--bot', '--server', `ws://127.0.0.1:${port}`, '--room', String(room), '--consent', 'no',
                '--name', name, '--seconds', '240', '--status-every', '1', '--assets', assetsDir,
                '--pref-file', path.join(folder, `${name}-prefs.json`)];
  const proc = spawn(gameBin, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const bot = { proc, last: null, log: [] };
  lines(proc, (l) => {
    bot.log.push(l);
    if (l.startsWith('{')) { try { bot.last = JSON.parse(l); } catch { /* a partial line */ } }
  });
  const exited = new Promise((ok) => proc.on('exit', ok));
  bot.stop = async () => { if (proc.exitCode === null) proc.kill('SIGTERM'); await exited; };
  return bot;
}

export async function launch() {
  const args = ['--use-gl=swiftshader', '--enable-unsafe-swiftshader'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args });
}

// A page of its own (fresh localStorage) at `url`, its console collected in page.lines.
export async function openPage(browser, url, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, deviceScaleFactor: 1, ...options });
  const page = await context.newPage();
  page.lines = [];
  page.on('console', (m) => page.lines.push(m.text()));
  page.on('pageerror', (e) => page.lines.push('pageerror: ' + e.message));
  await page.goto(url);
  return page;
}

export const status = (page) => page.evaluate(() => (window.Module && window.Module.arenaStatus ? window.Module.arenaStatus() : null));
export const widgets = (page) => page.evaluate(() => (window.Module && window.Module.arenaWidgets ? window.Module.arenaWidgets() : []));

// Polls `probe` until it returns something truthy; that value, or null after WAIT_MS.
export async function until(probe, ms = WAIT_MS) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const v = await probe();
    if (v) return v;
    await new Promise((ok) => setTimeout(ok, 100));
  }
  return null;
}

export const sceneIs = (page, scene) => until(async () => { const s = await status(page); return s && s.scene === scene ? s : null; });

// The widget `match` picks once it is on screen, or null.
export const widgetOn = (page, match) => until(async () => (await widgets(page)).find(match) || null);

// The widget `match` picks once it is on screen and stands still (the same rectangle 150 ms
// apart, some frames at 30 a second), or null: a screen lays itself out for the window after its
// first frame, which may have shown it as drawn for another size.
export const widgetAtRest = (page, match) => until(async () => {
  const a = (await widgets(page)).find(match);
  if (!a) return null;
  await new Promise((ok) => setTimeout(ok, 150));
  const b = (await widgets(page)).find(match);
  return b && a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h ? b : null;
});

// A mouse click at the middle of the widget `match` picks (waiting for it to show and rest). The
// pointer rests on the widget a few frames before and while the button is down, as a hand's does:
// the interface reads the pointer once a frame, and a press and release within one frame is no click.
export async function clickWidget(page, match, what) {
  const w = await widgetAtRest(page, match);
  if (!check(w !== null, `${what} is on screen`)) return false;
  await page.mouse.move(w.x + w.w / 2, w.y + w.h / 2);
  await page.waitForTimeout(150);
  await page.mouse.down();
  await page.waitForTimeout(150);
  await page.mouse.up();
  return true;
}

// The consent question answered "no" and its answer closed, by clicks (the main panel has a "Close"
// of its own, gone once the answer's panel shows).
export async function answerConsentNo(page) {
  if (!check(await sceneIs(page, 'GDPR') !== null, 'the page asks the consent question first')) return false;
  await clickWidget(page, (w) => w.name === 'No' && w.kind === 'button', 'the consent question\'s "No" button');
  const panel = await widgetOn(page, (w) => w.name === 'noPanel');
  if (!check(panel !== null, 'the answer "no" is acknowledged')) return false;
  const inside = (w) => w.x >= panel.x && w.y >= panel.y && w.x + w.w <= panel.x + panel.w && w.y + w.h <= panel.y + panel.h;
  return clickWidget(page, (w) => w.name === 'Close' && w.kind === 'button' && inside(w), 'the answer\'s "Close" button');
}

// --- a PNG's pixels (8-bit RGB or RGBA, as Chromium writes them) ---
export function pixels(png) {
  let at = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (at < png.length) {
    const len = png.readUInt32BE(at), type = png.toString('latin1', at + 4, at + 8), data = png.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') { width = data.readUInt32BE(0); height = data.readUInt32BE(4); channels = data[9] === 6 ? 4 : 3; }
    if (type === 'IDAT') idat.push(data);
    at += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat)), stride = width * channels, out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)], src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[y * stride + x - channels] : 0, b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const pred = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][f];
      out[y * stride + x] = (src[x] + pred) & 255;
    }
  }
  return { width, height, channels, data: out };
}

// How many pixels of the rectangle (whole picture by default) differ clearly from `ref` (RGB; by
// default the picture's top left pixel, the scene's background).
export function drawnPixels(img, rect = null, ref = null) {
  const { width, height, channels, data } = img;
  const r = rect || { x: 0, y: 0, w: width, h: height };
  const base = ref || [data[0], data[1], data[2]];
  let n = 0;
  for (let y = Math.max(0, Math.floor(r.y)); y < Math.min(height, Math.ceil(r.y + r.h)); y++)
    for (let x = Math.max(0, Math.floor(r.x)); x < Math.min(width, Math.ceil(r.x + r.w)); x++) {
      const i = (y * width + x) * channels;
      if (Math.abs(data[i] - base[0]) + Math.abs(data[i + 1] - base[1]) + Math.abs(data[i + 2] - base[2]) > 60) n++;
    }
  return n;
}

// The mean of R + G + B (0 to 765) over a rectangle of the picture.
export function brightness(img, r) {
  const { width, height, channels, data } = img;
  let sum = 0, n = 0;
  for (let y = Math.max(0, Math.floor(r.y)); y < Math.min(height, Math.ceil(r.y + r.h)); y++)
    for (let x = Math.max(0, Math.floor(r.x)); x < Math.min(width, Math.ceil(r.x + r.w)); x++) {
      const i = (y * width + x) * channels;
      sum += data[i] + data[i + 1] + data[i + 2];
      n++;
    }
  return n ? sum / n : 0;
}

// Saves the page's screenshot in `folder` as NAME.png (path printed) and returns its pixels.
export async function shoot(page, folder, name) {
  const file = path.join(folder, `${name}.png`);
  const png = await page.screenshot({ path: file });
  console.log(`screenshot: ${file}`);
  return pixels(png);
}

// Runs `body` and exits 0 when every check passed; the cleanups run whatever happened.
export async function run(body) {
  const cleanups = [];
  let code = 0;
  try {
    await body((fn) => cleanups.push(fn));
  } catch (e) {
    console.log(`FAIL ${e && e.stack ? e.stack : e}`);
    code = 1;
  } finally {
    for (const fn of cleanups.reverse()) { try { await fn(); } catch (e) { console.log(`cleanup: ${e}`); } }
  }
  process.exit(code || (failed() ? 1 : 0));
}
