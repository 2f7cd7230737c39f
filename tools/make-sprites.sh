#!/usr/bin/env bash
# Builds the game's sprites, assets/sprites/*.png (128x128), and assets/sprites/CREDITS.md from the
# game-icons.net set (npm package @iconify-json/game-icons, CC BY 3.0).
#
#   tools/make-sprites.sh [OUT_DIR]
#
# Needs node, npm (the package goes into a temporary folder) and rsvg-convert (librsvg2-bin).
# Each icon gets its own fill colour and a dark outline so it reads on grass and dirt; projectiles
# are turned to face +x, the direction they fly. The table below is the whole list.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/assets/sprites}
PKG=@iconify-json/game-icons@1.2.4
SIZE=128

for tool in node npm rsvg-convert; do
  command -v "$tool" >/dev/null || { echo "make-sprites: $tool is missing (node, npm, librsvg2-bin)" >&2; exit 1; }
done

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
npm install --prefix "$TMP" --no-audit --no-fund --no-save --silent "$PKG" >/dev/null

# file | icon | author (game-icons.net) | fill | outline | turn (degrees, clockwise) | what it shows
# The icon "-" marks a plain shape drawn here, not taken from the set.
cat > "$TMP/sprites.txt" <<'TABLE'
hero_swordsman|swordman|Cathelineau|#d5dde5|#1b1b1b|0|hero kind 0, Swordsman: sword and shield
hero_archer|archer|Delapouite|#e9c46a|#1b1b1b|0|hero kind 1, Archer: drawing a bow
hero_pikeman|pikeman|Delapouite|#d4a373|#1b1b1b|0|hero kind 2, Pikeman: soldier with a pike
hero_spear_thrower|caveman|Delapouite|#e07a3f|#1b1b1b|0|hero kind 3, Spear Thrower: caveman throwing a spear
hero_shieldmaiden|swordwoman|Cathelineau|#f4a6b8|#1b1b1b|0|hero kind 4, Shieldmaiden: swordswoman with shield
hero_longbowman|bowman|Lorc|#f1e3a0|#1b1b1b|0|hero kind 5, Longbowman: archer at full draw
hero_barbarian|barbarian|Delapouite|#e76f51|#1b1b1b|0|hero kind 6, Barbarian: long-haired, scowling warrior
hero_viking|viking-head|Delapouite|#8ab6e8|#1b1b1b|0|hero kind 7, Viking: horned helm, beard
hero_spartan|spartan|Lorc|#d62828|#1b1b1b|0|hero kind 8, Spartan: spear and round shield
hero_gunslinger|bandit|Delapouite|#c9a36b|#1b1b1b|0|hero kind 9, Gunslinger: hat and bandana
hero_ninja|ninja-head|DarkZaitzev|#3d3d4a|#f2f2f2|0|hero kind 10, Ninja: masked head
hero_dwarf|dwarf-face|Delapouite|#f4a259|#1b1b1b|0|hero kind 11, Dwarf: winged helm, long beard
hero_elf_ranger|woman-elf-face|Delapouite|#a8e6ff|#1b1b1b|0|hero kind 12, Elf Ranger: elf woman
hero_lizardman|lizardman|Lorc|#3fc1a5|#1b1b1b|0|hero kind 13, Lizardman: reptile head
hero_pirate|pirate-captain|Delapouite|#f2efe6|#1b1b1b|0|hero kind 14, Pirate: captain with tricorne and eye patch
hero_wizard|wizard-face|Delapouite|#5b7cfa|#1b1b1b|0|hero kind 15, Wizard: pointed hat, beard
hero_witch|witch-face|Cathelineau|#b565e6|#1b1b1b|0|hero kind 16, Witch: witch hat, hooked nose
hero_knight|mounted-knight|Skoll|#e8ecf2|#1b1b1b|0|hero kind 17, Knight: lancer on horseback
hero_samurai|ninja-heroic-stance|DarkZaitzev|#ff4d4d|#1b1b1b|0|hero kind 18, Samurai: warrior with drawn blade
hero_orc|orc-head|Delapouite|#c5d86d|#1b1b1b|0|hero kind 19, Orc: tusked head
hero_troll|troll|Skoll|#8fb3b0|#1b1b1b|0|hero kind 20, Troll: long-nosed brute
hero_cyclops|cyclops|Lorc|#d9b8ff|#1b1b1b|0|hero kind 21, Cyclops: one great eye
hero_centaur|centaur|Delapouite|#c07f4e|#1b1b1b|0|hero kind 22, Centaur: horse body, archer torso
hero_werewolf|werewolf|Lorc|#a9a9b3|#1b1b1b|0|hero kind 23, Werewolf: wolf on two legs
hero_minotaur|minotaur|Lorc|#b5653a|#1b1b1b|0|hero kind 24, Minotaur: bull-headed giant
hero_dragon|wyvern|Lorc|#ff7a1a|#1b1b1b|0|hero kind 25, Dragon: winged wyvern
player|king|Lorc|#f5f5f5|#1b1b1b|0|the commander: crowned figure (white, so a tint shows)
home_fram|barn|Delapouite|#c8553d|#1b1b1b|0|building Fram (farm): red barn
home_wood|wood-cabin|Delapouite|#b07d48|#1b1b1b|0|building Wood (lumber camp): log cabin
home_ston|mining|Lorc|#a7a9ac|#1b1b1b|0|building Ston (quarry): pick in rock
home_gold|gold-mine|Delapouite|#f2c230|#1b1b1b|0|building Gold (gold mine): mine entrance and cart
home_home|house|Delapouite|#f1e4c8|#1b1b1b|0|building Home (house, +5 hero limit)
home_tower|stone-tower|Lorc|#8d99ae|#1b1b1b|0|building Tower: stone tower that shoots
home_trap|mantrap|Lorc|#8a8d93|#1b1b1b|0|building Trap: jaw trap
node_food|berry-bush|Delapouite|#e0455f|#1b1b1b|0|resource node Food: berry bush
node_wood|pine-tree|Lorc|#2e8b3e|#1b1b1b|0|resource node Wood: pine tree
node_ston|stone-pile|Delapouite|#b8b8b8|#1b1b1b|0|resource node Ston: pile of stones
node_gold|gold-nuggets|Delapouite|#ffd23f|#1b1b1b|0|gold: nuggets
icon_food|meat|Lorc|#e07a5f|#1b1b1b|0|resource display: food
icon_wood|wood-pile|Delapouite|#b5803e|#1b1b1b|0|resource display: wood
icon_ston|stone-block|Lorc|#b0b3b8|#1b1b1b|0|resource display: stone
icon_gold|two-coins|Delapouite|#ffd23f|#1b1b1b|0|resource display: gold
icon_hero|meeple|Delapouite|#ffffff|#1b1b1b|0|resource display: heroes and hero limit
icon_score|trophy|Lorc|#ffd23f|#1b1b1b|0|resource display and scoreboard: score
icon_atk|crossed-swords|Lorc|#ffffff|#1b1b1b|0|touch button Atk: crossed swords
make|flying-flag|Lorc|#ffffff|#1b1b1b|0|"Make" marker under own commander and buildings: small flag (white, so a tint shows)
amm_arrow|broadhead-arrow|Lorc|#f5e6c8|#1b1b1b|-45|projectile Arrow
amm_spear|thrown-spear|Lorc|#d9b380|#1b1b1b|-68|projectile Spear
amm_bullet|supersonic-bullet|Lorc|#ffcc4d|#1b1b1b|0|projectile Bullet
amm_shuriken|ninja-star|Faithtoken|#dfe6ee|#1b1b1b|0|projectile Shuriken
amm_fireball|fireball|Lorc|#ff6a00|#1b1b1b|-45|projectile Fireball
amm_hex|skull-bolt|Lorc|#c061ff|#1b1b1b|-45|projectile Hex: flying skull
amm_boulder|stone-sphere|Lorc|#9e9e9e|#1b1b1b|0|projectile Boulder
amm_dragonfire|fire-ray|Lorc|#ff3b1f|#1b1b1b|-45|projectile Dragonfire
amm_towerbolt|barbed-arrow|Lorc|#e8e8ff|#1b1b1b|-45|projectile TowerBolt: crossbow bolt from towers
ground|high-grass|Delapouite|#4e6f27|none|0|ground tile: grass tufts on green (tiles seamlessly)
white|-|-|#ffffff|none|0|plain white square: bars, panels, tinted fills
circle|-|-|#ffffff|none|0|plain white disc: round markers, sensor ranges
TABLE

node - "$TMP" "$OUT" "$PKG" "$SIZE" <<'JS'
const fs = require('fs');
const path = require('path');
const [tmp, out, pkg, size] = process.argv.slice(2);
const dir = path.join(tmp, 'node_modules/@iconify-json/game-icons');
const set = JSON.parse(fs.readFileSync(path.join(dir, 'icons.json'), 'utf8'));
const info = JSON.parse(fs.readFileSync(path.join(dir, 'info.json'), 'utf8'));
const rows = fs.readFileSync(path.join(tmp, 'sprites.txt'), 'utf8').trim().split('\n').map(l => l.split('|'));

function iconBody(name) {
  let icon = set.icons[name];
  if (!icon && set.aliases && set.aliases[name]) icon = set.icons[set.aliases[name].parent];
  if (!icon) throw new Error(`icon ${name} is not in ${pkg}`);
  const w = icon.width || set.width || 512, h = icon.height || set.height || 512;
  return { body: icon.body, w, h };
}

fs.mkdirSync(path.join(tmp, 'svg'), { recursive: true });
fs.mkdirSync(out, { recursive: true });
const credits = [];
for (const [file, icon, author, fill, outline, turn, shows] of rows) {
  let svg;
  if (file === 'white') {
    svg = `<rect width="512" height="512" fill="${fill}"/>`;
    svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 512 512">${svg}</svg>`;
  } else if (file === 'circle') {
    svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 512 512">` +
          `<circle cx="256" cy="256" r="252" fill="${fill}"/></svg>`;
  } else if (file === 'ground') {
    // Two tufts on a plain ground colour, placed so that neighbouring tiles continue the pattern.
    const { body } = iconBody(icon);
    const tuft = (x, y, s) => `<g transform="translate(${x} ${y}) scale(${s})" color="${fill}">${body}</g>`;
    svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 512 512">` +
          `<rect width="512" height="512" fill="#5d8230"/>` + tuft(40, 40, 0.34) + tuft(290, 270, 0.38) + `</svg>`;
    credits.push({ file, icon, author, shows });
  } else {
    const { body, w, h } = iconBody(icon);
    const pad = Math.round(w * 0.05);
    const stroke = outline === 'none' ? '' :
      ` stroke="${outline}" stroke-width="${Math.round(w * 0.04)}" stroke-linejoin="round" paint-order="stroke"`;
    svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" ` +
          `viewBox="${-pad} ${-pad} ${w + 2 * pad} ${h + 2 * pad}">` +
          `<g transform="rotate(${turn} ${w / 2} ${h / 2})" color="${fill}" fill="${fill}"${stroke}>${body}</g></svg>`;
    credits.push({ file, icon, author, shows });
  }
  fs.writeFileSync(path.join(tmp, 'svg', file + '.svg'), svg);
}

const lines = [
  '# Sprite credits',
  '',
  `Icons: game-icons.net, CC BY 3.0 (${info.license.url}).`,
  `Taken from the npm package ${pkg} (icon set "${info.name}" by ${info.author.name}, ${info.author.url}),`,
  'recoloured, outlined and rendered to 128x128 PNG by tools/make-sprites.sh. Each icon\'s author is',
  'named below as game-icons.net credits them.',
  '',
  'white.png and circle.png are plain shapes drawn by the script.',
  '',
  '| file | shows | icon | author |',
  '| --- | --- | --- | --- |',
  ...credits.map(c => `| ${c.file}.png | ${c.shows} | ${c.icon} | ${c.author} |`),
  '',
];
fs.writeFileSync(path.join(out, 'CREDITS.md'), lines.join('\n'));
JS

for svg in "$TMP"/svg/*.svg; do
  name=$(basename "${svg%.svg}")
  rsvg-convert -w "$SIZE" -h "$SIZE" "$svg" -o "$OUT/$name.png"
done
echo "make-sprites: $(ls "$TMP"/svg | wc -l) sprites in $OUT"
