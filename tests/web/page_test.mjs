// The web build in headless Chromium: the page loads from the relay that serves the build, the
// game's first scene is logged and drawn on the canvas, the canvas follows the window, a phone's
// browser counts as touch-first, and a page told another relay (?server=) plays there.
//   node tests/web/page_test.mjs WEB_DIR RELAY_BIN GAME_BIN ASSETS_DIR
import * as t from './support.mjs';

const args = t.argsOf(process.argv);
const { check, drawnPixels, pixels } = t;
const WAIT_MS = t.WAIT_MS;

await t.run(async (cleanup) => {
const served = await t.startRelay(args);
cleanup(served.stop);
const pageUrl = `http://127.0.0.1:${served.port}/`;
const browser = await t.launch();
cleanup(() => browser.close());

// The folder holds the page and nothing of the build that made it.
for (const [file, code] of [['/', 200], ['/game.wasm', 200], ['/.cmake/CMakeCache.txt', 404], ['/CMakeCache.txt', 404],
                            ['/build.ninja', 404], ['/.cmake/build.ninja', 404]]) {
  const got = (await fetch(pageUrl + file.slice(1))).status;
  check(got === code, `the relay answers ${file} with ${code} (${got})`);
}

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

  {
    const { page, lines } = await open('', ['scene GDPR']);
    check(lines.some((l) => l.includes('scene GDPR')), 'the first scenes are logged');
    check(await page.evaluate(() => typeof window.onVideoAds === 'function' && typeof window.offVideoAds === 'function'),
          'the page defines onVideoAds and offVideoAds');
    check(await page.evaluate(() => document.getElementById('loading').hidden), 'the loading screen is gone');
    await page.waitForTimeout(500);  // a few animation frames
    const drawn = drawnPixels(pixels(await page.screenshot()));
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
    const { page, lines } = await open('', ['scene GDPR'], { viewport: { width: 844, height: 390 }, hasTouch: true, isMobile: true });
    check(lines.some((l) => l.includes('browser platform: touch-first')), 'a phone\'s browser counts as touch-first');
    await page.close();
  }
  {
    // Another relay than the one that served the page, named in the address.
    const other = await t.startRelay(args);
    cleanup(other.stop);
    const { page, lines } = await open(`?server=ws://127.0.0.1:${other.port}&room=3&name=web1`, ['scene GDPR']);
    await t.answerConsentNo(page);
    await t.until(async () => lines.some((l) => l.includes('scene room_game')));
    check(lines.some((l) => l.includes('OnJoinedLobby')), 'the browser WebSocket reaches the relay\'s lobby');
    check(lines.some((l) => l.includes('scene room_game')), 'the page joins room "eu 3" and shows the match');
    const players = async (port) => {
      const text = await (await fetch(`http://127.0.0.1:${port}/metrics`)).text();
      return [...text.matchAll(/^relay_players(?:\{[^}]*\})? (\d+)/gm)].reduce((n, m) => n + Number(m[1]), 0);
    };
    check(await players(other.port) === 1 && await players(served.port) === 0,
          'the relay named in ?server= carries the player, not the one that served the page');
    await page.close();
  }
});
