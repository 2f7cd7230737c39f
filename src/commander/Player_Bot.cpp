#include "commander/Player_Bot.h"

#include "commander/Player_Control.h"
#include "commander/hero_position_text.h"
#include "platform/gfx/render.h"
#include "platform/log.h"
#include "platform/world.h"

#include <algorithm>
#include <cmath>

namespace {

// Degrees in [0, 360).
float angle_0_360(float d) {
  if (d >= 0.f && d < 360.f) return d;  // what fmod gives for these, without the call
  d = std::fmod(d, 360.f);
  if (d < 0) d += 360.f;
  return d >= 360.f ? 0.f : d;
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

void Player_Bot::Awake() {
  Method("re_dis", [this] { re_dis(); });
  if (!hero.get())
    if (const auto* pc = entity().Get<Player_Control>()) hero = pc->hero;
  struct Tables {
    std::map<std::string, std::string> to_char, to_pair;
  };
  static const Tables tables = [] {
    Tables t;
    for (int n = 0; n < 100; ++n) {
      const std::string key{static_cast<char>('0' + n / 10), '.', static_cast<char>('0' + n % 10)};
      const std::string ch(1, hero_text::PairChar(n));
      t.to_char[key] = ch;
      t.to_pair[ch] = key;
    }
    return t;
  }();
  dic = &tables.to_char;
  dic2 = &tables.to_pair;
}

void Player_Bot::OnNetworkCreate(const plat::net::ValueList&) {
  // Settings of the whole client, applied again by every commander copy.
  if (plat::NetworkObject* n = network_object(); n && n->network()) {
    n->network()->client().set_send_rate(kSendRate);
    n->network()->client().set_stream_rate(kStreamRate);
  }
  if (!IsMine()) InvokeRepeating("re_dis", 1, 2);
}

void Player_Bot::Start() {
  if (plat::Camera* main = plat::Camera::Main(world())) cam = main->entity().ref();
}

std::string Player_Bot::HeroText() const {
  std::vector<plat::Vec3> heroes;
  if (const plat::Entity* box = hero.get()) {
    heroes.reserve(box->children().size());
    for (const plat::Entity* h : box->children()) {
      const plat::Vec3 p = h->position();
      heroes.push_back({p.x, p.y, angle_0_360(h->rotation())});
    }
  }
  return hero_text::Encode(heroes);
}

void Player_Bot::OnWriteStream(plat::net::ValueList& out) { out.emplace_back(HeroText()); }

bool Player_Bot::OnReadStream(const plat::net::ValueList& values, size_t& at) {
  if (at >= values.size() || values[at].kind() != plat::net::Value::Kind::String) return false;
  ReadText(values[at++].as_string());
  return true;
}

void Player_Bot::ReadText(const std::string& text) {
  plat::log_info("Read");
  new_pos.clear();
  // Into the storage of the last text: a remote commander reads one at every stream update.
  hero_text::Expand(text, latestCorrectPos);
  read_ = hero_text::Read(latestCorrectPos, floats);
  const plat::Entity* box = hero.get();
  if (decode(box ? box->children().size() : 0)) return;
  // The heroes keep their own movement. Counts that differ for a moment (a hero just made or
  // destroyed on one side) are routine; a text that is not numbers in threes is damage.
  if (read_.pieces % 3 != 0 || !read_.readable)
    refused_.error(world().time(), "hero position text for " + entity().name + " does not decode; ignored");
}

bool Player_Bot::decode(size_t heroes) {
  decoded_for_ = heroes;
  new_pos.clear();
  // The numbers read are finite floats (hero_text::Read refuses any other).
  if (!read_.readable || read_.pieces != 3 * heroes) return false;
  new_pos.reserve(heroes);
  for (size_t k = 0; k < heroes; ++k) new_pos.push_back({floats[3 * k], floats[3 * k + 1], floats[3 * k + 2]});
  return true;
}

void Player_Bot::Update() {
  if (IsMine()) return;
  const plat::NetworkObject* n = network_object();
  if (!n || !n->network() || !n->network()->client().in_room()) return;
  plat::Entity* box = hero.get();
  if (!box) return;
  const auto& heroes = box->children();
  // A text that came while the counts differed: its turn comes once they agree, as the owner
  // does not send an unchanged text again.
  if (heroes.size() != decoded_for_) decode(heroes.size());
  if (new_pos.size() != heroes.size() || read_.pieces != 3 * heroes.size()) return;
  const float dt = world().delta_time();
  const float turn = std::clamp(dt * kTurnFactor, 0.f, 1.f);
  const float move = std::clamp(dt * kMoveFactor, 0.f, 1.f);
  // Activating a hero only queues its Start, and turning or moving one runs no game code, so the
  // child list stays as it is during the loop.
  for (size_t k = 0; k < heroes.size(); ++k) {
    plat::Entity* h = heroes[k];
    const plat::Vec3 goal{new_pos[k].x, new_pos[k].y, 0};
    h->SetActive(true);
    // Its position does not depend on its own rotation: read before the turn, it is still the
    // placement kept from the last move instead of one composed again after it.
    const plat::Vec3 p = h->position();
    // Angles as plain numbers, not the shorter way round.
    h->set_rotation(lerp(angle_0_360(h->rotation()), new_pos[k].z, turn));
    plat::Vec3 np{lerp(p.x, goal.x, move), lerp(p.y, goal.y, move), lerp(p.z, goal.z, move)};
    const plat::Vec3 d = np - goal;
    if (std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) > kSnapDistance) np = goal;
    h->set_position(np);
  }
}

void Player_Bot::re_dis() {
  plat::Entity* box = hero.get();
  plat::Entity* c = cam.get();
  if (!box || !c) return;
  const plat::Vec3 d = entity().position() - c->position();
  box->SetActive(!(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) > kCullDistance));
}
