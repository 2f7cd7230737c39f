// The match's first words to the player: how to move, attack, gather, recruit and build, on a dark
// strip at the top of the field. It goes after kSeconds, or as soon as the info panel first shows
// (the player has found the slots). With a keyboard it names the hot keys the recruit slots have
// now, and says so again when a slot is added (a test start opens 26 at once).
#pragma once
#include "platform/entity.h"

#include <string>
#include <vector>

class Match_Hint final : public plat::Behaviour {
 public:
  static constexpr float kSeconds = 20;  // seconds the hint stays up at most

  // The hint's words for a phone (on-screen stick and button) or a keyboard and mouse whose
  // recruit slots have `keys`, in slot order.
  static std::string Text(bool touch, const std::vector<std::string>& keys = {});
  // The keys as the hint lists them: runs of consecutive digits as "1-9", the others one by one,
  // e.g. "1-9, 0, Q, E".
  static std::string KeyList(const std::vector<std::string>& keys);

  bool touch = false;  // the words for a phone

  void Update() override;

 private:
  float shown_ = 0;                // seconds the hint has been up
  std::vector<std::string> keys_;  // the keys the text names
};
