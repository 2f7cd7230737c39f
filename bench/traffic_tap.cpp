/*
 * Sits between one game client and the relay on loopback, copying bytes both ways while keeping
 * running totals of what they carry. A background thread accepts the client, connects to the relay
 * and forwards each chunk before giving it to that direction's parser. The parser strips the HTTP
 * upgrade and the WebSocket headers and passes whole messages to the classifier, which sorts their
 * bytes by kind. The totals and the per-entity tables are written under one mutex, so another
 * thread can copy the totals while traffic flows.
 */
#include "bench/traffic_tap.h"

#include "model/contract.h"
#include "platform/net/value.h"
#include "relay/wire/events.h"
#include "relay/wire/ops.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace bench {
namespace w = arena::wire;

const char* kind_name(Kind k) {
  switch (k) {
    case HeroText: return "hero position text";
    case HeroStreams: return "hero streams (hp, lock_id)";
    case Commander: return "commander streams (hp, position)";
    case RoomStreams: return "node/monster/building streams";
    case Messages: return "messages";
    case Records: return "creations, properties, lists";
    case Framing: return "framing (header, kinds, sizes, ids)";
    case kKinds: break;
  }
  return "?";
}

double Split::total() const {
  double t = 0;
  for (double b : bytes) t += b;
  return t;
}

// The counters only grow, so a later copy minus an earlier one gives the traffic between the two.
Split Split::operator-(const Split& o) const {
  Split d;
  for (size_t i = 0; i < kKinds; ++i) d.bytes[i] = bytes[i] - o.bytes[i];
  d.frames = frames - o.frames;
  d.items = items - o.items;
  d.unchanged = unchanged - o.unchanged;
  return d;
}

// One direction of the connection: the HTTP upgrade, then WebSocket frames (those from the client
// masked), gathered into whole messages.
struct Tap::Direction {
  bool upgraded = false;
  // Bytes not parsed yet: a header or frame cut off by the end of a read waits here for the next
  // feed().
  std::vector<uint8_t> buf;
  // Unmasked payload of the fragments so far; it outlives a feed() call because a message can span
  // several reads.
  std::vector<uint8_t> message;

  // Takes newly arrived bytes; hands every whole binary message to `done`.
  template <typename F>
  void feed(const uint8_t* data, size_t n, F&& done) {
    buf.insert(buf.end(), data, data + n);
    if (!upgraded) {
      const std::string_view s(reinterpret_cast<const char*>(buf.data()), buf.size());
      const size_t end = s.find("\r\n\r\n");
      if (end == std::string_view::npos) return;
      // Drops the headers and their blank line only: frames that came in the same read stay and
      // are parsed below.
      buf.erase(buf.begin(), buf.begin() + static_cast<long>(end + 4));
      upgraded = true;
    }
    size_t at = 0;
    for (;;) {
      if (buf.size() - at < 2) break;
      const uint8_t b0 = buf[at], b1 = buf[at + 1];
      size_t head = 2;
      uint64_t len = b1 & 0x7f;
      // Lengths up to 125 sit in the second byte itself; 126 means two big-endian length bytes
      // follow, 127 means eight. Second byte 0xFE, then 0x01 0x2C, is a masked frame of 256 + 44 =
      // 300 bytes, whose header takes 4 + 4 mask bytes = 8.
      if (len == 126) {
        if (buf.size() - at < 4) break;
        len = (uint64_t{buf[at + 2]} << 8) | buf[at + 3];
        head = 4;
      } else if (len == 127) {
        if (buf.size() - at < 10) break;
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | buf[at + 2 + static_cast<size_t>(i)];
        head = 10;
      }
      const bool has_mask = (b1 & 0x80) != 0;
      const size_t mask_at = at + head;
      if (has_mask) head += 4;
      // The frame is still incomplete. As `at` has not moved, the next feed() reads it again from
      // its header.
      if (buf.size() - at < head + len) break;
      const uint8_t opcode = b0 & 0x0f;
      if (opcode < 8) {  // data or continuation; control frames carry no game bytes
        const size_t from = at + head;
        for (size_t i = 0; i < len; ++i)
          message.push_back(has_mask ? static_cast<uint8_t>(buf[from + i] ^ buf[mask_at + (i & 3)]) : buf[from + i]);
        // The top bit marks a message's last fragment; without it the payload keeps gathering. A
        // control frame between fragments leaves the gathered part alone.
        if (b0 & 0x80) {
          done(message);
          message.clear();
        }
      }
      at += head + len;
    }
    buf.erase(buf.begin(), buf.begin() + static_cast<long>(at));
  }
};

// On failure port_ stays 0 and no thread starts, which is how the caller can tell. Binding with
// port 0 lets the system choose one, and getsockname() writes it back into `a`.
Tap::Tap(int relay_port) : relay_port_(relay_port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 1) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
}

// run() checks stop_ between polls of at most 100 ms. The listening socket is closed after the
// join because run() may still be polling it.
Tap::~Tap() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

Split Tap::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

Split Tap::sent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sent_;
}

void Tap::run() {
  int client = -1;
  while (!stop_ && client < 0) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) client = ::accept(listen_fd_, nullptr, nullptr);
  }
  if (client < 0) return;
  const int relay = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(relay_port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(relay, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(relay);
    ::close(client);
    return;
  }
  // Each direction has its own parser, since chunks of the two streams arrive interleaved and may
  // end in the middle of a frame.
  Direction up, down;
  uint8_t chunk[65536];
  while (!stop_) {
    pollfd p[2] = {{client, POLLIN, 0}, {relay, POLLIN, 0}};
    if (::poll(p, 2, 100) <= 0) continue;
    bool closed = false;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(p[i].fd, chunk, sizeof chunk);
      if (n <= 0) {
        closed = true;
        break;
      }
      const int to = i == 0 ? relay : client;
      // A socket may take fewer bytes than offered, so the remainder is offered again from `off`.
      for (ssize_t off = 0; off < n;) {
        const ssize_t m = ::write(to, chunk + off, static_cast<size_t>(n - off));
        if (m <= 0) break;
        off += m;
      }
      const bool from_relay = i == 1;
      (from_relay ? down : up).feed(chunk, static_cast<size_t>(n), [&](const std::vector<uint8_t>& m) {
        classify(from_relay, m);
      });
    }
    if (closed) break;
  }
  ::close(relay);
  ::close(client);
}

namespace {

// Counts one relay event's payload bytes by kind, as its reader hands it out.
template <class Stream, class Add, class KindOfPath>
struct RelayEvent {
  Stream& stream;
  Add& add;
  KindOfPath& kind_of_path;
  std::unordered_map<int32_t, Kind>& stream_kind;

  void operator()(const w::events::StreamState& e) { stream(e.id, e.values); }
  void operator()(const w::events::StreamStates& e) {
    // The event is const, so next() steps through a copy of its entity list.
    auto entities = e.entities;
    int32_t id = 0;
    std::span<const uint8_t> values;
    while (entities.next(&id, &values)) stream(id, values);
  }
  void operator()(const w::events::Message& e) { add(Messages, static_cast<double>(e.name.size() + e.args.size())); }
  void operator()(const w::events::Created& e) {
    // Stream updates carry only an id, so the kind is remembered here for stream() to look up
    // later.
    stream_kind[e.id] = kind_of_path(e.path);
    add(Records, static_cast<double>(e.path.size() + e.data.size()));
  }
  template <class Other>
  void operator()(const Other&) {}  // counted as framing
};
template <class Stream, class Add, class KindOfPath>
RelayEvent(Stream&, Add&, KindOfPath&, std::unordered_map<int32_t, Kind>&) -> RelayEvent<Stream, Add, KindOfPath>;

}  // namespace

void Tap::classify(bool from_relay, const std::vector<uint8_t>& message) {
  std::lock_guard<std::mutex> lock(mu_);
  Split& s = from_relay ? received_ : sent_;
  // Bytes credited to a kind other than Framing; the rest of the message becomes Framing at the
  // end. A 100-byte message with one send of a 4-byte name and 26 bytes of arguments gives
  // Messages 30 and Framing 70. A message the reader refuses leaves this at 0 and counts wholly as
  // Framing.
  double payload = 0;
  auto add = [&](Kind k, double n) {
    s.bytes[k] += n;
    payload += n;
  };
  auto kind_of_path = [](std::string_view path) {
    if (path == path::kPlayer) return HeroText;
    if (path.substr(0, 5) == "Hero/") return HeroStreams;
    return RoomStreams;
  };
  auto& last_values = from_relay ? last_received_ : last_sent_;
  auto stream = [&](int32_t id, std::span<const uint8_t> values) {
    // A new id starts with an empty entry, so its first non-empty update counts as changed.
    std::vector<uint8_t>& last = last_values[id];
    // Repeated bytes are counted in addition to their kind, not instead of it: they still reach
    // add() below.
    if (std::ranges::equal(last, values))
      s.unchanged += static_cast<double>(values.size());
    else
      last.assign(values.begin(), values.end());
    const auto it = stream_kind_.find(id);
    const Kind k = it == stream_kind_.end() ? RoomStreams : it->second;
    if (k != HeroText) return add(k, static_cast<double>(values.size()));
    // A commander: its hero position text, and the rest of its values.
    double text = 0;
    if (const auto list = plat::net::decode_values(values))
      for (const auto& v : *list)
        if (v.kind() == plat::net::Value::Kind::String) text += static_cast<double>(v.as_string().size());
    // Of 40 value bytes holding 18 bytes of string, 18 go to HeroText and 22 to Commander. Values
    // that do not decode leave `text` at 0, so all of them go to Commander.
    add(HeroText, text);
    add(Commander, static_cast<double>(values.size()) - text);
  };
  // The tap reads what it is shown, whatever its size: the client and the relay hold to their limits.
  w::MessageReader reader(from_relay ? w::Side::Relay : w::Side::Client, w::ReaderLimits{1u << 26, 1u << 20});
  if (reader.read(message) == w::Refusal::None) {
    s.frames += 1;
    s.items += static_cast<double>(reader.items().size());
    for (const w::Item& item : reader.items()) {
      if (from_relay) {
        w::events::visit_event(item, RelayEvent{stream, add, kind_of_path, stream_kind_});
        continue;
      }
      w::ops::Any op;
      if (w::ops::read(static_cast<w::ClientOp>(item.kind), item.body, &op)) continue;
      if (const auto* st = std::get_if<w::ops::Stream>(&op)) {
        stream(st->id, st->values);
      } else if (const auto* m = std::get_if<w::ops::Send>(&op)) {
        add(Messages, static_cast<double>(m->name.size() + m->args.size()));
      } else if (const auto* c = std::get_if<w::ops::Create>(&op)) {
        // Both directions share this table, so an entity the client creates is also recognised
        // when the client streams it.
        stream_kind_[c->id] = kind_of_path(c->path);
        add(Records, static_cast<double>(c->path.size() + c->data.size()));
      }
    }
  }
  // Everything else of the message: the header, each item's kind and size, other fields and events.
  s.bytes[Framing] += static_cast<double>(message.size()) - payload;
}

}  // namespace bench
