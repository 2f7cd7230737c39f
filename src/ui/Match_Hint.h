// The match's first words to the player: how to move, attack, gather, recruit and build, on a dark
// strip at the top of the field. It goes after kSeconds, or as soon as the info panel first shows
// (the player has found the slots).
#pragma once
#include "platform/entity.h"

#include <string>

class Match_Hint final : public plat::Behaviour {
 public:
  static constexpr float kSeconds = 20;  // seconds the hint stays up at most

  // The hint's words for a phone (on-screen stick and button) or a keyboard and mouse.
  static std::string Text(bool touch);

  void Update() override;

 private:
  float shown_ = 0;  // seconds the hint has been up
};
