#include "ui/ScrCanvasObj.h"

#include <cctype>

#include "model/contract.h"
#include "platform/network.h"

void ScrCanvasObj::Awake() {
  // Invoke finds the method by this string, so it must match the one in showDelay.
  Method("Off_UI", [this] { Off_UI(); });
}

void ScrCanvasObj::LateUpdate() {
  const plat::Entity* owner = entity().parent();
  // Only a commander's name is ever marked. Hundreds of hero bars run this pass in a fight, so
  // whether the owner is a commander is asked once per owner (its tag stays a commander's or
  // not for life), not by reading its name widget and its tag every frame.
  if (owner != tagged_owner_) {
    tagged_owner_ = owner;
    on_commander_ = owner && owner->tag == tag::kPlayer;
  }
  if (on_commander_) MarkReconnecting();
  if (!upright || !show) {  // a hidden bar is not moved
    // Nor is it marked unless a commander's: it sits out the late pass until a showing starts.
    if (owner && !on_commander_) SetLateUpdateActive(false);
    return;
  }
  if (owner) UprightBar(entity(), *owner);
}

void ScrCanvasObj::MarkReconnecting() {
  plat::UiText* t = txt_name.get();
  const plat::Entity* owner = entity().parent();
  if (!t || !owner || owner->tag != tag::kPlayer) return;
  const plat::NetworkObject* n = owner->Get<plat::NetworkObject>();
  if (!n || !n->network()) return;
  const plat::net::Client& c = n->network()->client();
  const plat::net::Player* p = c.player(n->owner());
  const bool away = p && (p->away || (p->is_local && c.reconnecting()));
  const std::string mark = kReconnecting;
  const bool marked = t->text.size() >= mark.size() &&
                      t->text.compare(t->text.size() - mark.size(), mark.size(), mark) == 0;
  if (away && !marked) t->text += mark;
  if (!away && marked) t->text.resize(t->text.size() - mark.size());
}

void ScrCanvasObj::setHP(float argHP, float argHPMax) {
  if (plat::UiSlider* s = slider_hp.get()) {
    s->set_max_value(argHPMax);
    s->set_value(argHP);
  }
}

void ScrCanvasObj::setText(const std::string& text) {
  if (plat::UiText* t = txt_name.get()) {
    t->text = text;
    // Works byte by byte; the unsigned cast matters because tolower is undefined for negative
    // values other than EOF.
    for (char& c : t->text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
}

void ScrCanvasObj::showOn() {
  if (plat::UiSlider* s = slider_hp.get()) s->entity().SetActive(true);
  if (plat::UiText* t = txt_name.get()) t->entity().SetActive(true);
}

void ScrCanvasObj::showOff() { showOn(); }

void ScrCanvasObj::showDelay(float delay) {
  if (show || IsInvoking("Off_UI")) return;
  showOn();
  show = true;
  SetLateUpdateActive(true);
  Invoke("Off_UI", delay);
}

void ScrCanvasObj::Off_UI() {
  show = false;
  if (plat::UiSlider* s = slider_hp.get()) s->entity().SetActive(false);
  if (plat::UiText* t = txt_name.get()) t->entity().SetActive(false);
}

void UprightBar(plat::Entity& bar, const plat::Entity& owner) {
  bar.set_rotation(0);
  const plat::Vec3 p = owner.position();
  bar.set_position({p.x, p.y - 1, p.z});
}
