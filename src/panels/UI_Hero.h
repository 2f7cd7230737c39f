// The recruit and build panels, the resource display and the local player's end of match.
//
//   SlotHero   one slot button (template "Btn_Hero"): a hero kind of the recruit panel, with its hot
//              key by position, or a building kind of the build panel
//   UI_Hero    the scene's singleton: unlocks hero kinds (one slot per distinct sprite), recruits
//              heroes for the local commander, starts building placement, keeps the resource display
//              and ends the local player's match when its commander dies
//
// It acts only for the local player's commander (`player`), which the commander writes here when it
// starts on its owning client.
#pragma once
#include "model/template_values.h"
#include "platform/entity.h"
#include "platform/gfx/widgets.h"

#include <functional>
#include <string>
#include <vector>

class Player_Control;

class SlotHero final : public plat::Behaviour {
 public:
  int Idd = 0;                        // hero kind or building kind
  std::string Idd_name;               // "Hero" (recruit slot) or "Home" (build slot)
  plat::Ref<plat::UiImage> hero_spr;  // the kind's sprite; a recruit slot's identity
  std::string Key;                    // recruit slots: the hot key, by the slot's place in the panel
  // Whether the local commander can pay the kind's cost now; the slot is dimmed while it cannot
  // (it still takes presses: a press shows the kind in the info panel).
  bool affordable = true;
  std::string cost_text;  // CostText of the kind, as the slot's cost strip shows it at full size

  // The kind's cost as the slot shows it (child 2): the resources it takes, e.g. "20F 10W".
  static std::string CostText(std::int32_t food, std::int32_t wood, std::int32_t ston, std::int32_t gold);

  void Start() override;
  void Update() override;
};

class UI_Hero final : public plat::Behaviour {
 public:
  // The world's match context holds it as `hero_panels`: the scene's panels, set when the entity is created.

  plat::Ref<plat::Entity> player;  // the local commander; empty until it starts
  plat::Ref<plat::UiText> txt_Food, txt_Wood, txt_Ston, txt_Gold, txt_Max, txt_score;
  plat::Ref<plat::Entity> panel_hero;  // children in order: the recruit slots
  plat::Ref<plat::Entity> panel_home;  // children in order: the build slots

  // The building templates' values (tag and homeMax count the player's buildings of a kind).
  std::vector<Home_Template> home_templates;
  // Starts placing a building of kind idd from its template (the placement ghost). Empty: the press
  // only shows the kind.
  std::function<void(const Home_Template& t, int idd)> begin_placement;

  void Awake() override;
  void Start() override;
  void FixedUpdate() override;
  void OnDestroy() override;

  void addHero(int idd);
  void CreHero(int idd);
  // `home_obj`: the building kind's template, "Home/" + name.
  void CreHome(const plat::TemplateRef& home_obj, int idd);
  // The resource display's hero count: "3/5"; over the limit, which a lost house lowers, "17/15 over"
  // (no recruit until the count is under it again).
  static std::string HeroCountText(int heroes, int heroMax);
  // The end panel's words for what killed the commander: another player's heroes or shots (named
  // by the player), or a monster when no commander dealt the blow.
  static std::string CauseText(const std::string& killer_name);
  void player_dead();
  void End();

  // The local commander, while it exists.
  Player_Control* commander() const;

 private:
  plat::Entity* make_slot(plat::Entity* panel, const plat::SpriteRef& spr, int idd, const char* kind);
  // Creates one hero of kind idd under `c`: networked when the commander is, otherwise a local
  // copy owned here. True when the hero exists and sits in c's container; a hero that did not join
  // it is taken away again.
  bool recruit(Player_Control& c, int idd);

  std::string death_cause_;  // CauseText for the commander's death, shown by End
};
