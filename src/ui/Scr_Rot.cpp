/*
 * Scaling by frame time keeps the turning speed independent of the frame rate.
 */
#include "ui/Scr_Rot.h"

#include "platform/world.h"

void Scr_Rot::Start() { tan = entity().ref(); }

void Scr_Rot::Update() {
  if (plat::Entity* e = tan.get()) e->set_local_rotation(e->local_rotation() + 50 * world().delta_time());
}
