// What the page does when the browser hides it or loses the network, and how fast it runs: a page
// that is the master of its room hands the master role to the other player when its tab is hidden;
// it shows the offline notice when the browser goes offline; it runs at the game's 30 frames a
// second, not at the display's 60; and it declares its icon, so no browser asks for favicon.ico.
// Headless Chromium keeps every page visible, so the test hides the page as a browser hides a
// background tab: document.visibilityState "hidden", the visibilitychange event, and no more
// animation frames until it is shown again.
//   node hidden_offline_test.mjs WEB_DIR RELAY_BIN GAME_BIN ASSETS_DIR
import fs from 'node:fs';
import path from 'node:path';
import * as t from './support.mjs';

const args = t.argsOf(process.argv);
const ROOM = 4;

// Hides (true) or shows (false) the page as a browser does a background tab.
async function setHidden(page, hidden) {
  await page.evaluate((hide) => {
    if (!window.__raf) window.__raf = { real: window.requestAnimationFrame.bind(window), held: [] };
    const raf = window.__raf;
    window.requestAnimationFrame = hide ? (f) => { raf.held.push(f); return 0; } : raf.real;
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hide ? 'hidden' : 'visible') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hide });
    document.dispatchEvent(new Event('visibilitychange'));
    if (!hide) for (const f of raf.held.splice(0)) raf.real(f);
  }, hidden);
}

await t.run(async (cleanup) => {
  const folder = t.ownFolder('web-hidden');
  // A hidden page sends nothing: the relay's idle timeout would drop it, and the master role
  // would pass without its hand-over. Far off here, the hand-over alone can pass it in time.
  const config = JSON.parse(fs.readFileSync(path.join(args.assetsDir, 'relay/relay.json'), 'utf8'));
  const limits = config.limits || config;
  limits.idle_timeout_ms = 300000;
  const file = path.join(folder, 'relay-patient.json');
  fs.writeFileSync(file, JSON.stringify(config));
  const relay = await t.startRelay(args, file);
  cleanup(relay.stop);
  const browser = await t.launch();
  cleanup(() => browser.close());

  const missing = [];
  const page = await t.openPage(browser, 'about:blank');
  page.on('response', (r) => { if (r.status() === 404) missing.push(new URL(r.url()).pathname); });
  await page.goto(`http://127.0.0.1:${relay.port}/?room=${ROOM}&name=page`);
  await t.answerConsentNo(page);

  // Alone in the room, the page is its master.
  const master = await t.until(async () => { const s = await t.status(page); return s && s.scene === 'room_game' && s.master ? s : null; });
  t.check(master !== null, `the page plays in room "eu ${ROOM}" as its master`);

  // The frame rate: frames over some seconds of the match.
  const a = await t.status(page);
  await page.waitForTimeout(3000);
  const b = await t.status(page);
  const fps = (b.frames - a.frames) / (b.t - a.t);
  t.check(fps > 0 && fps <= 40, `the page runs at the game's 30 frames a second, not the display's 60 (${fps.toFixed(1)})`);

  const bot = t.startBot(args, relay.port, ROOM, folder);
  cleanup(bot.stop);
  const both = await t.until(async () => (bot.last && bot.last.room === `eu ${ROOM}` && bot.last.players.length === 2 ? bot.last : null));
  t.check(both !== null && both.master === false, 'the bot joins the page\'s room, not as its master');

  const before = page.lines.filter((l) => l.includes('] Pause')).length;
  await setHidden(page, true);
  await page.waitForTimeout(200);  // the frame the browser had already asked for
  const frames = (await t.status(page)).frames;
  const passed = await t.until(async () => (bot.last && bot.last.master ? bot.last : null), 60000);
  t.check(passed !== null, 'hiding the page hands the master role to the bot');
  // A page 5 s in the background is dropped, which would pass the role too: this came before.
  t.check(passed !== null && passed.players.length === 2, 'the page was still in the room: the role was handed over');
  t.check(page.lines.filter((l) => l.includes('] Pause')).length > before, 'the page logged "Pause"');
  t.check((await t.status(page)).frames === frames, 'the hidden page ran no frames');
  await setHidden(page, false);
  const again = await t.until(async () => { const s = await t.status(page); return s && s.frames > frames ? s : null; });
  t.check(again !== null, 'shown again, the page runs on');

  // Offline: the lost connection leads to the start screen, which says the internet is gone.
  await page.context().setOffline(true);
  const notice = await t.widgetOn(page, (w) => w.name === 'not_InterNet');
  t.check(notice !== null, 'offline, the page shows the offline notice');
  t.check(page.lines.some((l) => l.includes('page offline')), 'the page logged that it went offline');
  await page.context().setOffline(false);

  t.check(!missing.length, `the page asked the relay for no file it lacks (${missing.join(', ')})`);
  // A browser that finds no icon declared asks for /favicon.ico on every load (headless Chromium
  // asks for none either way): the page declares its own.
  const html = await (await fetch(`http://127.0.0.1:${relay.port}/`)).text();
  t.check(/<link rel="icon" href="data:image\/svg\+xml,/.test(html), 'the page declares its icon inline');
  t.check(!page.lines.some((l) => l.startsWith('pageerror')), 'no page errors');
});
