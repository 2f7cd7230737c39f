#include "buildings/Home_Status.h"

#include "buildings/CreHome.h"
#include "buildings/ScrTowerGun.h"
#include "commander/Hero_Status.h"
#include "commander/Player_Control.h"
#include "commander/ScrAmm.h"
#include "guard/stream_float.h"
#include "model/contract.h"
#include "model/match_context.h"
#include "panels/UI_Hero.h"
#include "platform/log.h"
#include "platform/random.h"
#include "platform/world.h"

#include <cmath>

namespace {

Player_Control* local_commander(plat::World& w) {
  UI_Hero* ui = Match_Context::Of(w).hero_panels;
  return ui ? ui->commander() : nullptr;
}

// Whether this client owns the hero: its own network object (or the nearest up its parents) says so;
// a hero outside any room is this client's.
bool owns(const plat::Entity& hero) {
  const auto* n = hero.GetInParent<plat::NetworkObject>();
  return !n || !n->network() || n->is_mine();
}

bool rebuilt(const std::string& home_name) {
  // "Food", not "Fram": the income list's farm is never rebuilt.
  return home_name == home_kind::kFood || home_name == home_kind::kWood || home_name == home_kind::kSton ||
         home_name == home_kind::kGold;
}

// The refusal logs are the match context's, shared by every building of the world: a forger
// cannot raise the rate by naming many of them.

}  // namespace

Home_Status::Home_Status() {
  Rpc(msg::kDel.name, msg::kDel.kinds(), [this](const plat::net::ValueList&, const Message& m) {
    if (TakesDelFrom(m.sender)) {
      Del();
      return;
    }
    const plat::NetworkObject* own = network_object();
    Throttled_Log& refused_del = Match_Context::Of(world()).RefusalLog("refused Del", kDelRefusedLogPeriod);
    refused_del.error(world().time(), "Del for " + entity().name + " (id " + std::to_string(own ? own->id : 0) +
                                          ") from player " + std::to_string(m.sender) +
                                          ", who does not own it; refused");
  });
  take_.Register(*this, &dead);
}

bool Home_Status::TakesDelFrom(plat::net::PlayerNumber sender) const {
  const plat::NetworkObject* own = network_object();
  if (!own || !own->network()) return true;
  // Ownership changes in the relay's one order on every client, and only the owner hands a
  // building over: the owner when the Del was relayed is the owner here, as it reads it.
  return own->network()->Controller(*own) == sender;
}

void Home_Status::Awake() {
  Method("InCome", [this] { InCome(); });
  Method("Off_UI", [this] { Off_UI(); });
}

void Home_Status::OnNetworkCreate(const plat::net::ValueList& data) {
  plat::Entity* commander = nullptr;
  const plat::NetworkObject* own = network_object();
  plat::Network* net = own ? own->network() : nullptr;
  if (data.size() == 1 && data[0].kind() == plat::net::Value::Kind::Int && net) {
    plat::Entity* e = net->Find(data[0].as_int());
    if (e && e->Get<Player_Control>()) commander = e;
  }
  // Only the player who created a commander builds under it. The relay names every entity's
  // creator, so each client (a late joiner too) refuses a building another player made under it.
  if (commander && own && net) {
    const auto* theirs = commander->Get<plat::NetworkObject>();
    if (!theirs || theirs->creator() != own->creator()) {
      Throttled_Log& forged_buildings = Match_Context::Of(world()).RefusalLog("forged buildings");
      forged_buildings.error(world().time(),
                             "building " + std::to_string(own->id) + " from player " + std::to_string(own->creator()) +
                                 " names commander " + std::to_string(data[0].as_int()) + " of player " +
                                 std::to_string(theirs ? theirs->creator() : plat::net::kRoom) + "; refused");
      dead = true;  // counted nowhere, taken by nobody
      entity().SetActive(false);
      return;
    }
  }
  if (!commander)
    plat::log_error("building " + entity().name +
                    ": instantiation data names no commander; it stands without an owner");
  Setup(commander, !own || !net || own->is_mine());
}

void Home_Status::Setup(plat::Entity* commander, bool mine) {
  plat::World& w = world();
  // 1-3. A building now, no longer a ghost; its tower (if any) may shoot.
  entity().layer = plat::Layers::Index(layer::kHome);
  if (auto* ghost = entity().Get<CreHome>()) ghost->set_enabled(false);
  if (auto* tower = entity().Get<ScrTowerGun>()) tower->set_enabled(true);
  // 4-5. The builder.
  player_ref = commander ? commander->ref() : plat::Ref<plat::Entity>{};
  show_owner();
  // 6-7. Where it lives in the scene, and how the other clients see it.
  if (mine) {
    if (homeName == home_kind::kFram || homeName == home_kind::kWood || homeName == home_kind::kSton ||
        homeName == home_kind::kGold) {
      InvokeRepeating("InCome", kIncomeFirst, kIncomePeriod);
    } else if (homeName == home_kind::kHome) {
      if (Player_Control* c = local_commander(world())) {
        c->Invoke("GetReInComes", kRecount);
        if (plat::Entity* homes = w.FindWithTag(tag::kHomeMe)) entity().SetParent(homes, false);
      }
    } else if (plat::Entity* mine_box = w.FindWithTag(tag::kMapMe)) {
      entity().SetParent(mine_box, false);
    }
  } else {
    if (plat::Entity* map = w.FindWithTag(tag::kMap)) entity().SetParent(map, false);
    entity().tag = tag::kHomeOther;
    entity().layer = plat::Layers::Index(layer::kATK);
  }
}

void Home_Status::Start() {
  if (IsMine())
    if (plat::Entity* make = world().Instantiate(path::kMake, {}, 0)) make->SetParent(&entity(), false);
  if (plat::UiSlider* s = slider_hp.get()) {
    // The full health is the template's: a late joiner's copy has read a damaged building's hp
    // from its stream before it starts.
    s->set_max_value(hpmax > 0 ? hpmax : hp);
    s->set_value(hp);
    s->entity().SetActive(true);
  }
  if (plat::UiText* t = text_name.get()) t->entity().SetActive(true);
  show_owner();
}

void Home_Status::show_owner() {
  const plat::Entity* commander = player_ref.get();
  const Player_Control* pc = commander ? commander->Get<Player_Control>() : nullptr;
  if (!pc) return;
  if (plat::UiText* t = text_name.get()) t->text = pc->player_name;
  plat::UiSlider* s = slider_hp.get();
  plat::Entity* fill = s ? s->entity().child(1) : nullptr;
  if (plat::UiImage* img = fill ? fill->GetInChildren<plat::UiImage>() : nullptr) img->color = pc->color;
}

void Home_Status::set_bar_value() {
  if (plat::UiSlider* s = slider_hp.get()) s->set_value(hp);
}

void Home_Status::InCome() {
  Player_Control* c = local_commander(world());
  if (!c) return;
  if (homeName == home_kind::kFram)
    c->food += kIncome;
  else if (homeName == home_kind::kWood)
    c->wood += kIncome;
  else if (homeName == home_kind::kSton)
    c->ston += kIncome;
  else if (homeName == home_kind::kGold)
    c->gold += kIncome;
}

void Home_Status::On_UI() {
  if (plat::UiSlider* s = slider_hp.get()) s->entity().SetActive(true);
  if (!IsInvoking("Off_UI")) Invoke("Off_UI", kBarShown);
}

void Home_Status::Off_UI() {
  if (plat::UiSlider* s = slider_hp.get()) s->entity().SetActive(false);
}

void Home_Status::OnCollisionEnter(const plat::Contact& c) {
  plat::Entity* other = c.other;
  if (!other || other->tag != tag::kHero || IsMine() || !owns(*other)) return;
  // The toucher's player takes the building over, so that its client applies the damage: its
  // client, the only one that sees its hero touch the building, asks the owner for it.
  take_.Ask(*this, *other);
}

void Home_Status::OnCollisionStay(const plat::Contact& c) {
  plat::Entity* other = c.other;
  if (!other || other->tag != tag::kHero) return;
  const Hero_Status* h = other->Get<Hero_Status>();
  if (!h) return;
  // Asked again while the touch lasts (at most every Take_Over::kAskPeriod), should the owner's
  // copy of the hero have trailed the first ask.
  if (!IsMine() && owns(*other)) take_.Ask(*this, *other);
  const plat::Entity* theirs = h->player_ref.get();
  const bool own_side = theirs && theirs == player_ref.get();
  if (!own_side && owns(*other) && IsMine()) TakeDamage(h->hero_atk * world().delta_time());
  On_UI();
  set_bar_value();
}

void Home_Status::OnTriggerEnter(const plat::Contact& c) {
  plat::Entity* other = c.other;
  if (!other || other->tag != tag::kAmm || other->destroying()) return;
  const ScrAmm* a = other->Get<ScrAmm>();
  if (!a) return;
  const plat::Entity* shooter = a->player_ref.get();
  if (shooter && shooter == player_ref.get()) return;  // the builder's own shots pass untouched
  if (IsMine()) TakeDamage(a->atk);
  world().Destroy(other);
  On_UI();
  set_bar_value();
}

void Home_Status::TakeDamage(float amount) {
  hp -= amount;
  if (hp < 0 && !dead) destruction();
}

void Home_Status::destruction() {
  dead = true;
  const plat::NetworkObject* own = network_object();
  const bool networked = own && own->network();
  if (networked) SendRpc(msg::kDel.name, plat::net::Target::AllViaServer, {});
  entity().SetActive(false);
  if (!networked) Del();  // alone on this client: the announcement is heard here only
}

void Home_Status::Del() {
  plat::World& w = world();
  Player_Control* c = local_commander(world());
  if (c) c->Invoke("GetReInComes", kRecount);
  if (!IsMine() || entity().destroying()) return;
  const plat::NetworkObject* own = network_object();
  plat::Network* net = own ? own->network() : nullptr;
  // The rebuild, for this client's commander, where the building stood.
  if (c && rebuilt(homeName) && plat::Random::Range(0, 10) < kRebuildBelow) {
    const std::string path = CreHome::ResourcePath(entity().name);
    const plat::Vec3 at = entity().position();
    const plat::NetworkObject* cn = c->network_object();
    if (net && cn) {
      net->Instantiate(path, at, 0, {plat::net::Value(std::int32_t{cn->id})});
    } else if (plat::Entity* b = w.Instantiate(path, at, 0)) {
      if (auto* h = b->Get<Home_Status>()) h->Setup(&c->entity(), true);
    }
  }
  if (net)
    net->Destroy(&entity());
  else
    w.Destroy(&entity());
}

void Home_Status::OnWriteStream(plat::net::ValueList& out) { out.emplace_back(hp); }

bool Home_Status::OnReadStream(const plat::net::ValueList& values, size_t& at) {
  const Stream_Float v = ReadStreamFloat(values, at, refused_stream_, world().time(), entity().name, stream::kHp);
  if (!v.present) return false;
  if (!v.finite) return true;
  hp = v.value;
  set_bar_value();
  return true;
}

int CountBuildings(const plat::World& w, const plat::Entity* commander) {
  if (!commander) return 0;
  int n = 0;
  for (const auto& e : w.entities()) {
    const auto* h = e->Get<Home_Status>();
    if (h && h->enabled() && !h->dead && !e->destroying() && h->player_ref.get() == commander) ++n;
  }
  return n;
}
