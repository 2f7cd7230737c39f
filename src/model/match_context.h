// What one world's match holds beside its entities: the catalogue it plays with, the panels of its
// scene, the links the content wires between behaviours that cannot include each other, and the
// hooks the program sets around the lobby. The world owns it (plat::World::context), so two
// clients in one process, or two tests, never share one.
//
//   Match_Context& m = Match_Context::Of(world());
//   if (const Scr_GameData* data = m.Catalogue()) ... data->herogame_data[k] ...
//   if (UI_Hero* panels = m.hero_panels) panels->addHero(k);
//
// Of() makes the context on first use, and runs each context wiring of the world's templates
// (plat::Templates::AddContextWiring) once, also those added later, so what the content
// registered is wired in every world.
#pragma once
#include "guard/throttled_log.h"
#include "model/scr_gamedata.h"
#include "platform/net/records.h"
#include "platform/world.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class UI_Hero;
class UI_Menu;
class UI_Detail;
class FollowTarget;

// What hurts a commander on contact, as read from the other entity (a hero, projectile or monster).
struct Commander_Attacker {
  plat::Entity* commander = nullptr;  // the attacker's commander (`player_ref`); nullptr for monsters
  bool sword = false;                 // heroes: `hero_type` is swod; a gun hero's body does no harm
  float atk = 0;                      // heroes, monsters: damage per second; projectiles: per hit
};

// The commander's links to parts that arrive with later work. Every member may be empty.
struct Commander_Links {
  std::function<void(int idd)> addHero;                     // the world's recruit panels: addHero(idd)
  std::function<void()> player_dead;                        // the world's recruit panels: player_dead()
  std::function<void(plat::Entity* player)> set_ui_player;  // the world's recruit panels: player = player
  // hero.lock_id = the network id of `target` (Hero_Status).
  std::function<void(plat::Entity& hero, plat::Entity& target)> set_lock_id;
  // Reads the figures of a touching "Hero", "Amm" or "Monster" (Hero_Status, ScrAmm, Moster_Status).
  std::function<std::optional<Commander_Attacker>(const plat::Entity& other)> attacker;
  // Whether an entity carries a network object: the only entities the commander's sensor detects.
  std::function<bool(const plat::Entity&)> has_network_object;
};

namespace flow {
// The presses a headless run makes as a player would; nothing is pressed while unset.
struct Pilot_Answers {
  std::optional<bool> consent;  // the consent screen: yes (true) or no, then close
  bool test_start = false;      // the lobby's test-start button, once, before the room
  bool reward = false;          // the lobby's rewarded-video button, once, before the room
  int room = -1;                // 0..14: that room's button, once the list is drawn (once a run)
  double exit_after = -1;       // seconds in the match before pressing Exit (< 0: never)
};
}  // namespace flow

class Match_Context final : public plat::WorldContext {
 public:
  // The world's context, made (and wired) on first use.
  static Match_Context& Of(plat::World& world);

  // --- the catalogue ---
  // Set by whoever plays with a catalogue of its own (a test); otherwise loaded from the asset
  // folder on first use. When that load fails every error goes once to the log at error level and
  // Catalogue() returns nullptr from then on without loading again.
  std::shared_ptr<const Scr_GameData> catalogue;
  const Scr_GameData* Catalogue();
  // Empty text when the catalogue is usable, otherwise every error, one per line. Start-up calls it
  // and stops the game with the text when it is not empty.
  std::string CheckCatalogue();

  // --- the scene's panels, each set while it lives ---
  UI_Hero* hero_panels = nullptr;  // the recruit and build panels, set when the entity is created
  UI_Menu* menu = nullptr;         // the end panel and the exit, set when it starts
  UI_Detail* detail = nullptr;     // the info panel, set when it starts
  FollowTarget* follow = nullptr;  // the main camera's follower, set when it starts

  // --- links the content wires ---
  Commander_Links links;
  // A monster's attack per second, read by heroes (Hero_Status) that fight it; empty, or nullopt,
  // for an entity that is no monster.
  std::function<std::optional<float>(const plat::Entity& monster)> monster_atk;

  // --- hooks of the program around the lobby and the match; each may be empty ---
  std::function<void()> show_interstitial;  // as a match is left, in place of the ad layer's interstitial
  std::function<void()> reward_video;       // the lobby's rewarded-video button (empty: the test reward)
  std::function<void()> before_connect;     // before each connection attempt (the desktop game hosts a relay)
  // The lobby's words for a failed attempt (empty: the lobby's own).
  std::function<std::string(const std::string& region, plat::net::Cause)> explain_failure;

  // --- the run ---
  flow::Pilot_Answers pilot;  // what a headless run presses
  // The room a match was played in when its connection was lost for good (the relay restarted, or
  // the game that hosted it quit): the lobby goes back into the room of that name once it is
  // connected again. Empty: none.
  std::string room_to_rejoin;

  // The refusal log of one kind (forged heroes, refused Dels...), shared by every entity of this
  // world, so a forger cannot raise the rate by naming many of them; made on first use with
  // `period` (seconds between logged lines).
  Throttled_Log& RefusalLog(std::string_view kind, float period = 1);

 private:
  std::map<std::string, Throttled_Log, std::less<>> refusal_logs_;
  std::size_t wired_ = 0;            // the templates' context wirings run so far
  bool load_failed_ = false;         // the load failed; Catalogue() does not retry
  std::vector<std::string> errors_;  // what that load reported
};
