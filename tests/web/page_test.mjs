// The web build in headless Chromium: the page loads, the game's first scene is logged and drawn on
// the canvas, and with a relay given the browser's WebSocket joins the lobby and a room.
//   node tests/web/page_test.mjs BUILD_WEB_DIR [RELAY_BIN ASSETS_DIR]
// Each run copies the page into a folder of its own and serves it on a free port; the relay, when
// given, listens on a free port too. Exits 0 when every check passed.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const [webDir, relayBin, assetsDir] = process.argv.slice(2);
if (!webDir) { console.error('usage: page_test.mjs BUILD_WEB_DIR [RELAY_BIN ASSETS_DIR]'); process.exit(2); }
const WAIT_MS = 60000;  // an upper bound for a slow machine, never a speed goal
let failures = 0;
const check = (ok, what) => { console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`); if (!ok) failures++; };

// --- the page's own copy and a static server for it ---
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'arena-web-'));
for (const f of fs.readdirSync(webDir)) fs.copyFileSync(path.join(webDir, f), path.join(root, f));
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const server = http.createServer((req, res) => {
  const name = decodeURIComponent(new URL(req.url, 'http://page').pathname).replace(/^\/+/, '') || 'index.html';
  const file = path.join(root, path.basename(name));
  fs.readFile(file, (err, body) => {
    if (err) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    res.end(body);
  });
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const pageUrl = `http://127.0.0.1:${server.address().port}/`;

// --- a PNG's pixels (8-bit RGB or RGBA, as Chromium writes them) ---
function pixels(png) {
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
// How many pixels differ clearly from the top left one (the scene's background).
function drawnPixels(png) {
  const { width, height, channels, data } = pixels(png);
  let n = 0;
  for (let i = 0; i < width * height * channels; i += channels)
    if (Math.abs(data[i] - data[0]) + Math.abs(data[i + 1] - data[1]) + Math.abs(data[i + 2] - data[2]) > 60) n++;
  return n;
}

const args = ['--use-gl=swiftshader', '--enable-unsafe-swiftshader'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args });

// Opens the page at `query` and collects its console until `wanted` lines have all appeared.
async function open(query, wanted, device = {}) {
  const page = await browser.newPage({ viewport: { width: 960, height: 540 }, ...device });
  const lines = [];
  page.on('console', (m) => lines.push(m.text()));
  page.on('pageerror', (e) => lines.push('pageerror: ' + e.message));
  await page.goto(pageUrl + query);
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline && !wanted.every((w) => lines.some((l) => l.includes(w)))) await page.waitForTimeout(100);
  return { page, lines };
}

try {
  {
    const { page, lines } = await open('', ['scene room_name']);
    check(lines.some((l) => l.includes('scene room_name')), 'the first scene is logged');
    check(await page.evaluate(() => typeof window.onVideoAds === 'function' && typeof window.offVideoAds === 'function'),
          'the page defines onVideoAds and offVideoAds');
    check(await page.evaluate(() => document.getElementById('loading').hidden), 'the loading screen is gone');
    await page.waitForTimeout(500);  // a few animation frames
    const drawn = drawnPixels(await page.screenshot());
    check(drawn > 200, `the canvas shows the scene (${drawn} drawn pixels)`);
    check(lines.some((l) => l.includes('browser platform: pointer')), 'a desktop browser keeps the pointer controls');
    // The window turns (a phone from sideways to upright): the canvas's drawing buffer follows.
    await page.setViewportSize({ width: 480, height: 800 });
    await page.waitForTimeout(500);
    const size = await page.evaluate(() => [document.getElementById('canvas').width, document.getElementById('canvas').height]);
    check(size[0] === 480 && size[1] === 800, `the canvas follows the window's size (${size})`);
    check(!lines.some((l) => l.startsWith('pageerror')), 'no page errors');
    await page.close();
  }
  {
    // A phone held sideways: its browser's main pointer is a finger.
    const { page, lines } = await open('', ['scene room_name'], { viewport: { width: 844, height: 390 }, hasTouch: true, isMobile: true });
    check(lines.some((l) => l.includes('browser platform: touch-first')), 'a phone\'s browser counts as touch-first');
    await page.close();
  }
  if (relayBin) {
    const relay = spawn(relayBin, ['--listen', '127.0.0.1:0', '--config', path.join(assetsDir, 'relay/relay.json'),
                                   '--rules', path.join(assetsDir, 'relay/rules.json')], { stdio: ['ignore', 'pipe', 'pipe'] });
    try {
      const port = await new Promise((ok, fail) => {
        let text = '';
        const seen = (d) => { text += d; const m = /event=listening .*port=(\d+)/.exec(text); if (m) ok(m[1]); };
        relay.stdout.on('data', seen); relay.stderr.on('data', seen);
        relay.on('exit', () => fail(new Error('relay exited: ' + text)));
      });
      const { page, lines } = await open(`?server=ws://127.0.0.1:${port}&room=3&name=web1`, ['OnJoinedLobby', 'scene room_game']);
      check(lines.some((l) => l.includes('OnJoinedLobby')), 'the browser WebSocket reaches the relay\'s lobby');
      check(lines.some((l) => l.includes('scene room_game')), 'the page joins room "eu 3" and shows the match');
      await page.close();
    } finally {
      relay.kill('SIGTERM');
    }
  }
} finally {
  await browser.close();
  server.close();
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(failures ? 1 : 0);
