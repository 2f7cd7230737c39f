// The commander's hero position sync: the owner packs the position and facing of every hero in
// the container into one short text (hero_position_text.h) and writes it into the commander's
// stream; remote copies unpack it and pull their copies of the heroes towards it every frame.
//
// The text maps values to heroes by their order among the container's children; while the counts
// differ (a hero just created or destroyed on one side), nothing is applied, and the last text is
// applied once they agree (the owner sends the text only when it changes). The text is a string
// of bytes that may hold U+0000.
//
// It also sets this client's send rate (10 per second) and stream rate (5 per second), and on
// remote copies switches the hero container off while the commander is far from the camera.
#pragma once
#include "commander/hero_position_text.h"
#include "guard/throttled_log.h"
#include "platform/network.h"
#include "platform/types.h"

#include <map>
#include <string>
#include <vector>

class Player_Bot final : public plat::NetBehaviour {
 public:
  static constexpr double kSendRate = 10;     // sends per second
  static constexpr double kStreamRate = 5;    // stream writes per second
  static constexpr float kTurnFactor = 10;    // per second: share of the angle closed per second
  static constexpr float kMoveFactor = 5;     // per second: share of the distance closed per second
  static constexpr float kSnapDistance = 5;   // world units: farther than this after easing, jump
  static constexpr float kCullDistance = 70;  // world units from the camera

  std::string latestCorrectPos;     // the last text received, expanded
  std::vector<plat::Vec3> new_pos;  // (x, y, angle) per hero; empty when the text did not fit
  std::vector<float> floats;        // the numbers of the last text; empty when one piece is not a number
  // The same for every commander: one copy in the process, built by the first to awake.
  const std::map<std::string, std::string>* dic = nullptr;   // "u.t" -> its pair character
  const std::map<std::string, std::string>* dic2 = nullptr;  // pair character -> "u.t"
  plat::Ref<plat::Entity> hero;                              // the hero container (the commander's own)
  plat::Ref<plat::Entity> cam;                               // the main camera's entity

  void Awake() override;
  void OnNetworkCreate(const plat::net::ValueList& data) override;
  void Start() override;
  void Update() override;

  bool Streams() const override { return true; }
  // The same text again sets the same goals. A text that came while the hero counts differed is
  // kept and applied once they agree, so it need not come again.
  bool StreamsOnChange() const override { return true; }
  void OnWriteStream(plat::net::ValueList& out) override;
  bool OnReadStream(const plat::net::ValueList& values, size_t& at) override;

  // The text for the heroes now under the container.
  std::string HeroText() const;
  // Reads a text as a remote copy does: expands, splits and decodes it against this client's heroes.
  void ReadText(const std::string& text);
  void re_dis();

 private:
  // Decodes the last text against `heroes` heroes into new_pos (left empty when it does not fit).
  bool decode(size_t heroes);

  size_t decoded_for_ = 0;   // the hero count the last text was decoded against
  hero_text::Reading read_;  // what the last text cut into
  Throttled_Log refused_;    // damaged texts, at the stream rate at most: a line a second is enough
};
