// Stream flushes.
//
// Stream updates are state: within a frame only each entity's latest values
// count, and one StreamStates event carries them. A sender's updates wait
// while its frame is handled, and go out with its frame to the others, or
// before any other event that frame makes, so every member sees the room's
// events in the order the relay applied them. (Held longer, across frames,
// they would mostly be flushed by the next sender's message anyway, at the
// cost of a room-wide frame of their own.) The room-wide flush below sends
// what a frame left behind: a sender dropped in the middle of its frame has
// its updates sent as it leaves, and a joiner's snapshot comes after them.
// tick() and flush_streams() run it too; after a frame nothing waits.
#include "relay/core/core_impl.h"

namespace arena::relay {

PlayerNumber Core::Impl::gather_streams(Room& room) {
  gathered.clear();
  for (NetId id : room.streamed) {
    EntityRec* e = room.entity(id);
    if (!e || !e->stream_pending) continue;  // gone since: its destroy went out first
    e->stream_pending = false;
    gathered.add(id, e->state);
  }
  const PlayerNumber by = room.streamed_by;
  room.streamed.clear();
  room.streamed_by = 0;
  std::erase(streaming_rooms, &room);
  return by;
}

void Core::Impl::flush_streams(Room& room) {
  if (room.streamed.empty()) return;
  const PlayerNumber by = gather_streams(room);
  if (gathered.empty()) return;
  gathered.write(to_room);
  const Member* only = by > 0 ? room.member(by) : nullptr;
  send_room(room, to_room.finish_shared(), only ? only->conn : 0);
}

void Core::Impl::flush_all_streams() {
  while (!streaming_rooms.empty()) flush_streams(*streaming_rooms.back());
}

// When the waiting updates are all the sender's own, they join its frame to the
// others, which has exactly their recipients.
void Core::Impl::streams_before_event(Conn& c) {
  Room* room = c.room;
  if (!room || room->streamed.empty()) return;
  if (room->streamed_by == c.number) {
    gather_streams(*room);
    if (!gathered.empty()) gathered.write(to_others);
    return;
  }
  flush(c);
  flush_streams(*room);
}

// They are the others' frame's recipients, and held back they would cost a frame of their own.
void Core::Impl::streams_with_frame(Conn& c) {
  if (c.room && !c.room->streamed.empty() && c.room->streamed_by == c.number) {
    gather_streams(*c.room);
    if (!gathered.empty()) gathered.write(to_others);
  }
}

}  // namespace arena::relay
