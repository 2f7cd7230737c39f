#include "world/Wood_Status.h"

#include "commander/Player_Control.h"
#include "commander/ScrAmm.h"
#include "commander/take_over.h"
#include "guard/stream_float.h"
#include "model/contract.h"
#include "platform/physics.h"
#include "platform/world.h"

#include <cmath>
#include <string>

namespace {

// Whether this client owns the networked entity `e` belongs to (itself or nearest up its
// parents). An entity outside any room is this client's own.
bool owned_here(const plat::Entity& e) {
  const auto* n = e.GetInParent<plat::NetworkObject>();
  if (n && n->network()) return n->is_mine();
  const auto* pc = e.GetInParent<Player_Control>();
  return !pc || pc->is_mine;
}

}  // namespace

Wood_Status::Wood_Status() {
  // Only the client that decides for the node runs it out: anyone else's Del is dropped.
  plat::NetBehaviour::RpcRules del;
  del.from = From::controller;
  Rpc(msg::kDel.name, msg::kDel.kinds(), del, [this](const plat::net::ValueList&, const Message&) { Del(); });
  take_.Register(*this, &dead);
}

bool Wood_Status::yields(std::string_view tag) { return tag == tag::kWood || tag == tag::kSton || tag == tag::kFood; }

float* Wood_Status::resource_of(Player_Control& c, std::string_view tag) {
  if (tag == tag::kWood) return &c.wood;
  if (tag == tag::kSton) return &c.ston;
  if (tag == tag::kFood) return &c.food;
  return nullptr;
}

void Wood_Status::Start() {
  // The full health is the template's: a late joiner's copy has read the node's drained hp from its
  // stream before it starts, and its bar must show that much of the full node, not a full bar.
  if (!(hpmax > 0)) hpmax = hp;
  if (ScrCanvasObj* bar = scr_canvasobj.get()) {
    bar->setHP(hp, hpmax);
    bar->showDelay(kBarFirstShow);
  }
  // Nodes live under the map container; the spawn point becomes the local position.
  if (plat::Entity* map = world().FindWithTag(tag::kMap); map && map != entity().parent())
    entity().SetParent(map, false);
}

void Wood_Status::harvest(Player_Control* c, float gain, float drain) {
  if (!yields(entity().tag)) return;
  if (c) *resource_of(*c, entity().tag) += gain;
  hp -= drain;
}

void Wood_Status::bar_refresh() {
  ScrCanvasObj* bar = scr_canvasobj.get();
  if (!bar) return;
  bar->showDelay(kBarShow);
  if (plat::UiSlider* s = bar->slider_hp.get()) s->set_value(hp);
  bar->setHP(hp, hpmax);
}

void Wood_Status::run_out_test(Player_Control* c) {
  if (!(hp < 0)) return;
  // Each client pays its copy of the harvester, the first time its copy of the node runs dry.
  if (c && !bonus_paid_) {
    bonus_paid_ = true;
    c->player_score += kRunOutScore;
    c->gold += static_cast<float>(kRunOutGold);
  }
  // The node itself runs out on the copy that decides for it; the others follow its Del.
  if (dead || !IsMine()) return;
  dead = true;
  for (const auto& comp : entity().components())
    if (auto* col = plat::component_cast<plat::Collider>(comp.get())) col->set_enabled(false);
  const plat::NetworkObject* n = network_object();
  if (n && n->network())
    SendRpc(msg::kDel.name, plat::net::Target::AllViaServer, {});
  else
    Del();  // outside a room this copy is the only one
}

void Wood_Status::OnTriggerEnter(const plat::Contact& c) {
  plat::Entity* other = c.other;
  if (!other || other->tag != tag::kAmm || other->destroying()) return;
  ScrAmm* amm = other->Get<ScrAmm>();
  plat::Entity* shooter = amm ? amm->player_ref.get() : nullptr;
  Player_Control* pc = shooter ? shooter->Get<Player_Control>() : nullptr;
  if (!pc) return;
  harvest(pc, kHitGain, kHitDrain);
  bar_refresh();
  run_out_test(pc);
  amm->Del();
}

void Wood_Status::OnCollisionEnter(const plat::Contact& c) {
  plat::Entity* other = c.other;
  if (!other) return;
  // Only the hero's own client sees it touch the node: it asks the controller for the node.
  if (other->tag == tag::kHero && !IsMine() && owned_here(*other)) take_.Ask(*this, *other);
  bar_refresh();
  run_out_test(other->GetInParent<Player_Control>());
}

void Wood_Status::OnCollisionStay(const plat::Contact& c) {
  plat::Entity* other = c.other;
  if (!other) return;
  Player_Control* pc = nullptr;
  if (other->tag == tag::kHero)
    pc = other->GetInParent<Player_Control>();
  else if (other->tag == tag::kPlayer)
    pc = other->Get<Player_Control>();
  else
    return;
  if (!owned_here(*other)) return;
  // Asked again while the touch lasts (at most every Take_Over::kAskPeriod), should the owner's
  // copy of the hero have trailed the first ask.
  if (other->tag == tag::kHero && !IsMine()) take_.Ask(*this, *other);
  const float dt = world().delta_time();
  harvest(pc, kTouchGain * dt, kTouchDrain * dt);
  bar_refresh();
  run_out_test(pc);
}

void Wood_Status::Del() {
  if (!IsMine() || destroy_asked_ || entity().destroying()) return;
  destroy_asked_ = true;
  const plat::NetworkObject* n = network_object();
  if (n && n->network())
    n->network()->Destroy(&entity());
  else
    world().Destroy(&entity());
}

void Wood_Status::OnWriteStream(plat::net::ValueList& out) { out.emplace_back(hp); }

bool Wood_Status::OnReadStream(const plat::net::ValueList& values, size_t& at) {
  const Stream_Float v = ReadStreamFloat(values, at, refused_stream_, world().time(), entity().name, stream::kHp);
  if (!v.present) return false;
  if (!v.finite) return true;
  hp = v.value;
  if (ScrCanvasObj* bar = scr_canvasobj.get())
    if (plat::UiSlider* s = bar->slider_hp.get()) s->set_value(hp);
  return true;
}
