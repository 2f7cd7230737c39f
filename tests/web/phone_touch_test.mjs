// A phone held sideways (844 × 390, touch, mobile) plays from the relay that served its page: the
// lobby's room button is tapped, the match shows the on-screen controls, a finger dragged on the
// joystick "Move" walks the commander, a finger held on "Atk" holds the attack button. The
// consent question is answered by clicks in a desktop window first (its answer lives in the page's
// localStorage, carried over to the phone), since it is asked once per browser.
//   node phone_touch_test.mjs WEB_DIR RELAY_BIN GAME_BIN ASSETS_DIR
import * as t from './support.mjs';

const args = t.argsOf(process.argv);
const ROOM = 5;
const PHONE = { viewport: { width: 844, height: 390 }, hasTouch: true, isMobile: true, deviceScaleFactor: 1 };

// One finger through the browser's own touch events (Chrome DevTools protocol), as a phone sends them.
async function finger(page, type, x, y) {
  const cdp = page.cdp || (page.cdp = await page.context().newCDPSession(page));
  await cdp.send('Input.dispatchTouchEvent', { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y, id: 1 }] });
}

const center = (w) => [w.x + w.w / 2, w.y + w.h / 2];
const distance = (a, b) => Math.hypot(a.x - b.x, a.y - b.y);

await t.run(async (cleanup) => {
  const folder = t.ownFolder('web-phone');
  const relay = await t.startRelay(args);
  cleanup(relay.stop);
  const browser = await t.launch();
  cleanup(() => browser.close());
  const url = `http://127.0.0.1:${relay.port}/`;

  const desk = await t.openPage(browser, url);
  await t.answerConsentNo(desk);
  t.check(await t.sceneIs(desk, 'room_start') !== null, 'the answer leads to the start screen');
  const storageState = await desk.context().storageState();
  await desk.context().close();

  const page = await t.openPage(browser, url, { ...PHONE, storageState });
  t.check(page.lines.some((l) => l.includes('browser platform: touch-first')) ||
          (await t.until(async () => page.lines.some((l) => l.includes('browser platform: touch-first')))) !== null,
          'the phone\'s browser counts as touch-first');
  t.check(await t.sceneIs(page, 'room_start') !== null, 'the phone skips the question already answered');
  const room = await t.widgetOn(page, (w) => w.kind === 'button' && w.text.startsWith(`eu ${ROOM} `));
  t.check(room !== null, `the lobby shows room "eu ${ROOM}"`);
  if (room) await page.touchscreen.tap(...center(room));
  const match = await t.sceneIs(page, 'room_game');
  t.check(match !== null && match.room === `eu ${ROOM}`, `a tap on the room's button joins "eu ${ROOM}" (${match && match.room})`);

  const stick = await t.widgetOn(page, (w) => w.name === 'Move');
  const atk = await t.widgetOn(page, (w) => w.name === 'Atk');
  t.check(stick !== null && atk !== null, 'the on-screen controls "Move" and "Atk" show');
  const before = await t.until(async () => { const s = await t.status(page); return s && s.me ? s.me : null; });
  t.check(before !== null, 'the phone has a commander');
  if (!stick || !atk || !before) return;

  await page.waitForTimeout(500);
  const shot = await t.shoot(page, folder, 'phone-match');
  // The joystick's pale disc is drawn over the field: the top of the disc (the rest may lie under
  // other controls) is clearly lighter than the field just above it.
  const [sx, sy] = center(stick);
  const band = (y) => ({ x: sx - stick.w / 4, y, w: stick.w / 2, h: stick.h / 6 });
  const disc = t.brightness(shot, band(stick.y + stick.h / 12)), field = t.brightness(shot, band(stick.y - stick.h / 4));
  t.check(disc > field + 60, `the joystick shows on the phone's screenshot (disc ${disc.toFixed(0)}, field ${field.toFixed(0)})`);
  t.check(t.drawnPixels(shot) > shot.width * shot.height / 50, 'the phone\'s screenshot shows the field');

  // Drag the stick up and to the right and hold it there.
  await finger(page, 'touchStart', sx, sy);
  for (let i = 1; i <= 5; i++) await finger(page, 'touchMove', sx + 12 * i, sy - 12 * i);
  const held = await t.until(async () => { const s = await t.status(page); return s && s.input.Move && s.input.move[0] > 0.3 ? s : null; }, 10000);
  t.check(held !== null, `the joystick holds "Move" with its axes (${held && JSON.stringify(held.input)})`);
  await page.waitForTimeout(1500);
  const moved = (await t.status(page)).me;
  await finger(page, 'touchEnd', 0, 0);
  t.check(distance(before, moved) > 0.5, `the commander walked (${before.x},${before.y} to ${moved.x},${moved.y})`);
  t.check(moved.x > before.x, 'it walked the way the stick points (right)');

  const [ax, ay] = center(atk);
  await finger(page, 'touchStart', ax, ay);
  const attacking = await t.until(async () => { const s = await t.status(page); return s && s.input.Atk ? s : null; }, 10000);
  t.check(attacking !== null, 'a finger on "Atk" holds the attack button');
  await finger(page, 'touchEnd', 0, 0);
  const released = await t.until(async () => { const s = await t.status(page); return s && !s.input.Atk ? s : null; }, 10000);
  t.check(released !== null, 'lifting the finger lets it go');
  t.check(!page.lines.some((l) => l.startsWith('pageerror')), 'no page errors');
});
