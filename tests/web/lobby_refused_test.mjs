// The page's lobby says in words why it cannot play: a relay that served the page and then stopped
// cannot be reached; a relay that does not serve the page's region refuses it.
//   node lobby_refused_test.mjs WEB_DIR RELAY_BIN GAME_BIN ASSETS_DIR
import * as t from './support.mjs';
import fs from 'node:fs';
import path from 'node:path';

const args = t.argsOf(process.argv);

// The lobby's status line once it holds `words`, or null.
const lobbySays = (page, words) =>
  t.until(async () => { const s = await t.status(page); return s && s.scene === 'room_name' && (s.lobby_status || '').includes(words) ? s : null; });

await t.run(async (cleanup) => {
  const folder = t.ownFolder('web-refused');
  const browser = await t.launch();
  cleanup(() => browser.close());

  {
    // The relay goes away after serving the page, before the lobby connects (the start screen's wait).
    const relay = await t.startRelay(args);
    cleanup(relay.stop);
    const page = await t.openPage(browser, `http://127.0.0.1:${relay.port}/`);
    await t.answerConsentNo(page);
    t.check(await t.sceneIs(page, 'room_start') !== null, 'the start screen shows');
    await relay.stop();
    const s = await lobbySays(page, 'cannot be reached');
    t.check(s !== null, `the lobby says the relay cannot be reached (${s ? s.lobby_status : 'nothing'})`);
    t.check(s !== null && s.net === 'Disconnected', 'and stays disconnected');
    await t.shoot(page, folder, 'relay-down');
    await page.context().close();
  }
  {
    // A relay of one region only: the page asks for another.
    const config = JSON.parse(fs.readFileSync(path.join(args.assetsDir, 'relay/relay.json'), 'utf8'));
    config.regions = ['us'];
    const file = path.join(folder, 'relay-us.json');
    fs.writeFileSync(file, JSON.stringify(config));
    const relay = await t.startRelay(args, file);
    cleanup(relay.stop);
    const page = await t.openPage(browser, `http://127.0.0.1:${relay.port}/?region=eu`);
    await t.answerConsentNo(page);
    const s = await lobbySays(page, 'does not serve region eu');
    t.check(s !== null, `the lobby says the relay does not serve the region (${s ? s.lobby_status : 'nothing'})`);
    t.check(s !== null && (!s.lobby || s.lobby.every((r) => r.count === '0/12')), 'and lists no room to play in');
    await t.shoot(page, folder, 'region-refused');
    await page.context().close();
  }
});
