// A desktop browser plays a match against a headless bot, all from one relay: the relay serves the
// page (compressed where the browser accepts it) and carries the match; the page answers the consent
// question, waits out the start screen and presses room "eu 3" in the lobby by mouse clicks on the
// drawn widgets; the bot already plays in that room. Both then see two commanders, and the
// screenshot shows the field.
//   node desktop_match_test.mjs WEB_DIR RELAY_BIN GAME_BIN ASSETS_DIR
import * as t from './support.mjs';

const args = t.argsOf(process.argv);
const ROOM = 3;

await t.run(async (cleanup) => {
  const folder = t.ownFolder('web-desktop');
  const relay = await t.startRelay(args);
  cleanup(relay.stop);
  const bot = t.startBot(args, relay.port, ROOM, folder);
  cleanup(bot.stop);
  const browser = await t.launch();
  cleanup(() => browser.close());

  const encodings = {};
  const page = await t.openPage(browser, 'about:blank');
  page.on('response', (r) => { encodings[new URL(r.url()).pathname] = r.headers()['content-encoding'] || 'identity'; });
  await page.goto(`http://127.0.0.1:${relay.port}/`);

  // The consent question, answered "no" and closed, as a player clicks.
  await t.answerConsentNo(page);
  t.check(await t.sceneIs(page, 'room_name') !== null, 'the start screen leads to the lobby');
  for (const f of ['/game.wasm', '/game.data', '/game.js'])
    t.check(['br', 'gzip'].includes(encodings[f]), `${f} came compressed from the relay (${encodings[f]})`);

  // The bot plays in the room already; the page presses its button.
  await t.clickWidget(page, (w) => w.kind === 'button' && w.text.startsWith(`eu ${ROOM} `), `room "eu ${ROOM}"'s button`);
  const inMatch = await t.sceneIs(page, 'room_game');
  t.check(inMatch !== null && inMatch.room === `eu ${ROOM}`, `the page plays in room "eu ${ROOM}" (${inMatch && inMatch.room})`);

  const pageSees = await t.until(async () => { const s = await t.status(page); return s && s.tags && s.tags.Player === 2 ? s : null; });
  t.check(pageSees !== null, 'the page shows two commanders');
  t.check(pageSees !== null && pageSees.players.length === 2, `the page lists two players (${pageSees && JSON.stringify(pageSees.players)})`);
  t.check(pageSees !== null && pageSees.me !== undefined, 'the page has a commander of its own');
  const botSees = await t.until(async () => (bot.last && bot.last.tags && bot.last.tags.Player === 2 ? bot.last : null));
  t.check(botSees !== null && botSees.room === `eu ${ROOM}`, 'the bot sees two commanders in its room');
  t.check(botSees !== null && botSees.players.some((p) => p.name !== 'bot1'), 'the bot lists the page\'s player');

  await page.waitForTimeout(1000);  // a few frames of the match
  const shot = await t.shoot(page, folder, 'desktop-match');
  const drawn = t.drawnPixels(shot);
  t.check(drawn > shot.width * shot.height / 50, `the screenshot shows the field (${drawn} drawn pixels)`);
  t.check(!page.lines.some((l) => l.startsWith('pageerror')), 'no page errors');
});
