// The names that templates, scenes and designer data share with the code: tags, layers, template
// resource paths, scene names, building kinds, animator flags and panel slot kinds. Each text is
// spelled letter for letter as peers, the templates and the designers' files spell it ("Ston",
// "Fram", "mon01"); code names it here only.
//
//   if (other->tag == tag::kHero) ...
//   world().Instantiate(path::kHomePrefix + name);
//   entity().layer = plat::Layers::Index(layer::kHeroMe);
#pragma once

// Entity tags.
namespace tag {
inline constexpr char kPlayer[] = "Player";    // a commander
inline constexpr char kHero[] = "Hero";        // a hero unit
inline constexpr char kMonster[] = "Monster";  // a monster
inline constexpr char kAmm[] = "Amm";          // a projectile
inline constexpr char kWood[] = "Wood";        // resource nodes, by what they yield
inline constexpr char kFood[] = "Food";
inline constexpr char kSton[] = "Ston";
inline constexpr char kHomeOther[] = "HomeOther";  // another player's building
// Scene entities of the match.
inline constexpr char kMap[] = "Map";        // container of room entities and others' buildings
inline constexpr char kMapMon[] = "MapMon";  // container of the monsters
inline constexpr char kMapMe[] = "MapMe";    // container of the own buildings that are not homes
inline constexpr char kHomeMe[] = "HomeMe";  // container of the own homes (each raises the hero limit)
inline constexpr char kCamMap[] = "CamMap";  // the minimap camera
inline constexpr char kUIControlPlayer[] = "UIControlPlayer";  // the on-screen controls
// Every tag above: each has a fixed meaning, so no building kind may take one.
inline constexpr const char* kAll[] = {kPlayer,    kHero, kMonster, kAmm,   kWood,   kFood,   kSton,
                                       kHomeOther, kMap,  kMapMon,  kMapMe, kHomeMe, kCamMap, kUIControlPlayer};
}  // namespace tag

// Physics and drawing layers.
namespace layer {
inline constexpr char kDefault[] = "Default";
inline constexpr char kHeroMe[] = "HeroMe";    // own commander, own heroes, the placement ghost
inline constexpr char kHero[] = "Hero";        // other players' heroes
inline constexpr char kHome[] = "Home";        // own buildings
inline constexpr char kATK[] = "ATK";          // other players' buildings
inline constexpr char kMinimap[] = "Minimap";  // what only the minimap camera draws
}  // namespace layer

// Resource paths of entity templates.
namespace path {
inline constexpr char kGameSetting[] = "GameSetting";  // the catalogue
inline constexpr char kPlayer[] = "Player";            // the commander
inline constexpr char kHero[] = "Hero/Hero0";          // every hero kind
inline constexpr char kHomePrefix[] = "Home/";         // + template name: buildings and ghosts
inline constexpr char kAmmPrefix[] = "Amm/";           // + template name: projectiles
inline constexpr char kMonster[] = "mon01";            // every monster
inline constexpr char kMake[] = "Make";                // the marker under own commander and buildings
inline constexpr char kBtnHero[] = "Btn_Hero";         // a recruit or build slot button
inline constexpr char kBtnRoom[] = "BtnRoom";          // a lobby room entry
}  // namespace path

// Scenes, by the name they are loaded with.
namespace scene {
inline constexpr char kLoading[] = "loading";       // the first scene
inline constexpr char kGDPR[] = "GDPR";             // the consent question
inline constexpr char kRoomStart[] = "room_start";  // the start screen
inline constexpr char kRoomName[] = "room_name";    // the lobby
inline constexpr char kRoomGame[] = "room_game";    // the match
}  // namespace scene

// Building kinds by their `homeName`: what a building pays, whether it raises the hero limit.
namespace home_kind {
inline constexpr char kFram[] = "Fram";  // pays food
inline constexpr char kWood[] = "Wood";
inline constexpr char kSton[] = "Ston";
inline constexpr char kGold[] = "Gold";
inline constexpr char kFood[] = "Food";    // rebuilt on destruction (the farm "Fram" is not)
inline constexpr char kHome[] = "Home";    // raises the hero limit
inline constexpr char kTower[] = "Tower";  // shoots
}  // namespace home_kind

// Animator flags that animations and other entities read.
namespace anim {
inline constexpr char kAtk[] = "a_Atk";  // attacking: a commander's, hero's or monster's attack pose
}  // namespace anim

// Kinds of slot in the recruit and build panels (`Idd_name`).
namespace slot_kind {
inline constexpr char kHero[] = "Hero";  // a recruit slot
inline constexpr char kHome[] = "Home";  // a build slot
}  // namespace slot_kind
