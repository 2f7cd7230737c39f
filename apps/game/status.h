// Headless status lines: one JSON object per line, for scripts, load tests and black-box checks.
#pragma once
#include <string>

namespace plat {
class World;
}

namespace game {

class NetSession;

class Status {
 public:
  explicit Status(double every_seconds) : every_(every_seconds) {}
  // Adds the connection's fields ("net", "room", "master", "players").
  void set_session(NetSession* session) { session_ = session; }
  // Prints a line when the period has passed.
  void Maybe(plat::World& world, double t);
  void Print(plat::World& world, double t);
  // The line Print writes, without its newline.
  std::string Line(plat::World& world, double t) const;

 private:
  double every_;
  double next_ = 0;
  NetSession* session_ = nullptr;
};

}  // namespace game
