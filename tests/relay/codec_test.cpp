// The compact encoding, kind by kind: every client op and relay event written and read back field
// for field with values at the edges of each field's range, every body cut short refused, and the
// bytes of a few bodies as the encoding lays them out.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "relay/wire/events.h"
#include "relay/wire/ops.h"

namespace relay_test {
namespace {

namespace wire = arena::wire;
namespace ops = wire::ops;
namespace events = wire::events;
using Bytes = std::vector<uint8_t>;
using wire::Refusal;

// Every field of a view as text, in wire order, lists element by element: two views are equal when
// these are. Floats by their bits, so -0 and NaNs are told apart.
struct Fields {
  std::vector<std::string> out;
  void operator()(const int32_t& v) { out.push_back("int " + std::to_string(v)); }
  void operator()(const uint32_t& v) { out.push_back("uint " + std::to_string(v)); }
  void operator()(const uint8_t& v) { out.push_back("byte " + std::to_string(v)); }
  void operator()(const bool& v) { out.push_back(v ? "true" : "false"); }
  void operator()(const float& v) { out.push_back("float bits " + std::to_string(std::bit_cast<uint32_t>(v))); }
  void operator()(const wire::Vec3& v) { (*this)(v.x), (*this)(v.y), (*this)(v.z); }
  void operator()(const std::string_view& v) { out.push_back("text " + std::string(v)); }
  void operator()(const wire::Payload& v) { out.push_back("payload " + std::string(v.begin(), v.end())); }
  template <class E>
  requires std::is_enum_v<E>
  void operator()(const E& v) { out.push_back("enum " + std::to_string(static_cast<int>(v))); }
  template <class T>
  void operator()(const wire::List<T>& list) {
    out.push_back("list of " + std::to_string(list.size()));
    for (T item : list) item.fields(*this);
  }
};

template <class View>
std::vector<std::string> fields_of(View view) {
  Fields f;
  view.fields(f);
  return f.out;
}

// The values every field of a kind takes in one case.
struct Edge {
  const char* what;
  int32_t i;
  uint32_t u;
  uint8_t byte;
  bool flag;
  float f;
  std::string text;
  size_t payload;  // bytes
  size_t list;     // elements of every list
  bool last_enum;  // every enum at its last value, else at 0
};

// Two- to four-byte UTF-8 around a U+0000.
constexpr char kUtf8[] = "h\xc3\xa9ros\0\xe2\x82\xac \xf0\x9f\x8e\xae";

const Edge kEdges[] = {
    {"zeros_and_empties", 0, 0, 0, false, 0.0f, "", 0, 0, false},
    {"none_ids_and_one_byte_edges", -1, 127, 1, true, -0.0f, std::string(1, '\0'), 1, 1, true},
    {"largest", std::numeric_limits<int32_t>::max(), std::numeric_limits<uint32_t>::max(), 255, true, FLT_MAX,
     std::string(kUtf8, sizeof kUtf8 - 1), 64 * 1024, 3, true},
    {"smallest_and_two_byte_sizes", std::numeric_limits<int32_t>::min(), 128, 128, false, -FLT_TRUE_MIN,
     std::string(150, 'x') + "\xc3\xa9\xc3\xa9", 128, 2, false},
    {"a_float_that_is_no_number", 64, 16384, 2, true, std::bit_cast<float>(0x7fc00123u), "\xe2\x82\xac", 300, 1, true},
};

// Fills every field of a view from an Edge; owns the lists' elements and the payload bytes.
class Fill {
 public:
  explicit Fill(const Edge& e) : e_(e), payload_(e.payload) {
    for (size_t i = 0; i < payload_.size(); ++i) payload_[i] = static_cast<uint8_t>(i * 31 + 7);
  }
  void operator()(int32_t& v) { v = e_.i; }
  void operator()(uint32_t& v) { v = e_.u; }
  void operator()(uint8_t& v) { v = e_.byte; }
  void operator()(bool& v) { v = e_.flag; }
  void operator()(float& v) { v = e_.f; }
  void operator()(wire::Vec3& v) { v = {e_.f, -e_.f, e_.f}; }
  void operator()(std::string_view& v) { v = e_.text; }
  void operator()(wire::Payload& v) { v = payload_; }
  template <class E>
  requires std::is_enum_v<E>
  void operator()(E& v) { v = e_.last_enum ? E::MAX : static_cast<E>(0); }
  template <class T>
  void operator()(wire::List<T>& list) {
    auto items = std::make_shared<std::vector<T>>(e_.list);
    for (T& item : *items) item.fields(*this);
    list = wire::List<T>(std::span<const T>(*items));
    kept_.push_back(std::move(items));
  }

  template <class View>
  View make() {
    View v;
    v.fields(*this);
    return v;
  }

 private:
  const Edge& e_;
  Bytes payload_;
  std::vector<std::shared_ptr<void>> kept_;
};

// An id block checks its range as well: the block at the edge that still holds.
template <class View>
void keep_valid(View&, const Edge&) {}
void keep_valid(events::IdBlock& b, const Edge& e) {
  b.first = e.i < 1 ? 0 : e.i - 1;
  b.count = 1;
}

using wire::body_of;

template <class View>
::testing::AssertionResult same_fields(const std::vector<std::string>& got, View sent) {
  const auto want = fields_of(sent);
  if (got == want) return ::testing::AssertionSuccess();
  auto fail = ::testing::AssertionFailure();
  if (got.size() != want.size()) fail << got.size() << " fields read back, " << want.size() << " written; ";
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    if (got[i] != want[i])
      return fail << "field " << i << " read back as \"" << got[i].substr(0, 40) << "\", written \""
                  << want[i].substr(0, 40) << "\"";
  return fail;
}

// ---- one kind of op or event, as the relay and its clients use it

struct Kind {
  std::string name;
  // Written into a whole frame, read by the side that reads it, and compared field for field.
  ::testing::AssertionResult (*round_trip)(const Edge&);
  // Every proper prefix of the body, and the body with a byte more, refused by the kind's reader.
  ::testing::AssertionResult (*cut_short)(const Edge&);
};

template <class Op>
::testing::AssertionResult op_round_trip(const Edge& e) {
  Fill fill(e);
  const Op sent = fill.make<Op>();
  wire::FrameWriter w;
  w.add(sent);
  const Bytes frame = w.finish(wire::Side::Client);
  ops::OpsReader reader(wire::ReaderLimits{1u << 20, 16});
  if (const Refusal r = reader.read(frame); r != Refusal::None)
    return ::testing::AssertionFailure() << "refused as " << wire::refusal_name(r) << ": " << reader.why();
  if (reader.ops().size() != 1) return ::testing::AssertionFailure() << reader.ops().size() << " ops read";
  const Op* got = std::get_if<Op>(&reader.ops()[0]);
  if (!got) return ::testing::AssertionFailure() << "read as another kind";
  return same_fields(fields_of(*got), sent);
}

template <class Event>
::testing::AssertionResult event_round_trip(const Edge& e) {
  Fill fill(e);
  Event sent = fill.make<Event>();
  keep_valid(sent, e);
  wire::FrameWriter w;
  w.add(sent);
  const Bytes frame = wire::frame_of(wire::Side::Relay, w.finish_chunk());
  wire::MessageReader reader(wire::Side::Relay, wire::ReaderLimits{1u << 22, 16});
  if (const Refusal r = reader.read(frame); r != Refusal::None)
    return ::testing::AssertionFailure() << "frame refused as " << wire::refusal_name(r);
  if (reader.items().size() != 1) return ::testing::AssertionFailure() << reader.items().size() << " events read";
  std::vector<std::string> got;
  bool other_kind = false;
  const char* why = events::visit_event(reader.items()[0], [&](const auto& view) {
    if constexpr (std::is_same_v<std::decay_t<decltype(view)>, Event>)
      got = fields_of(view);
    else
      other_kind = true;
  });
  if (why) return ::testing::AssertionFailure() << "refused: " << why;
  if (other_kind) return ::testing::AssertionFailure() << "read as another kind";
  return same_fields(got, sent);
}

// Each prefix in a buffer of its own, so that a read past it is a read past the allocation.
template <class Read>
::testing::AssertionResult refuses_every_prefix(Bytes body, const Read& read) {
  for (size_t n = 0; n < body.size(); ++n) {
    const Bytes cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
    if (!read(cut)) return ::testing::AssertionFailure() << "read a body cut to " << n << " of " << body.size();
  }
  body.push_back(0);
  if (!read(body)) return ::testing::AssertionFailure() << "read a body with a byte left over";
  return ::testing::AssertionSuccess();
}

template <class Op>
::testing::AssertionResult op_cut_short(const Edge& e) {
  Fill fill(e);
  return refuses_every_prefix(body_of(fill.make<Op>()), [](const Bytes& b) {
    ops::Any out;
    return ops::read(Op::kOp, b, &out) != nullptr;
  });
}

template <class Event>
::testing::AssertionResult event_cut_short(const Edge& e) {
  Fill fill(e);
  Event sent = fill.make<Event>();
  keep_valid(sent, e);
  return refuses_every_prefix(body_of(sent), [](const Bytes& b) {
    bool handed_on = false;
    const char* why = events::visit_event(Event::kEvent, b, [&](const auto&) { handed_on = true; });
    return why != nullptr && !handed_on;
  });
}

template <size_t... I>
std::vector<Kind> op_kinds(std::index_sequence<I...>) {
  return {Kind{wire::EnumNameClientOp(std::variant_alternative_t<I, ops::Any>::kOp),
               &op_round_trip<std::variant_alternative_t<I, ops::Any>>,
               &op_cut_short<std::variant_alternative_t<I, ops::Any>>}...};
}

// Every event kind with fields of its own; StreamStates (written by GatheredStreams) has its tests below.
using EventViews =
    std::tuple<events::Welcome, events::RoomList, events::JoinFailed, events::Joined, events::IdBlock, events::Left,
               events::PlayerEntered, events::PlayerLeft, events::PropertiesChanged, events::MasterChanged,
               events::Created, events::Destroyed, events::CreatedDestroyed, events::Message, events::StreamState,
               events::OwnerChanged, events::SceneChanged, events::Refused, events::Pong, events::PlayerAway>;

template <size_t... I>
constexpr bool every_event_kind(std::index_sequence<I...>) {
  // In kind order from Welcome, StreamStates alone left out, up to the last kind.
  size_t kind = 1;
  bool ok = true;
  for (const wire::ServerEvent k : {std::tuple_element_t<I, EventViews>::kEvent...}) {
    if (kind == static_cast<size_t>(wire::ServerEvent::StreamStates)) ++kind;
    ok = ok && static_cast<size_t>(k) == kind;
    ++kind;
  }
  return ok && kind == static_cast<size_t>(wire::ServerEvent::MAX) + 1;
}
static_assert(every_event_kind(std::make_index_sequence<std::tuple_size_v<EventViews>>()));

template <size_t... I>
std::vector<Kind> event_kinds(std::index_sequence<I...>) {
  return {Kind{events::kind_name(std::tuple_element_t<I, EventViews>::kEvent),
               &event_round_trip<std::tuple_element_t<I, EventViews>>,
               &event_cut_short<std::tuple_element_t<I, EventViews>>}...};
}

std::vector<Kind> all_kinds() {
  auto kinds = op_kinds(std::make_index_sequence<std::variant_size_v<ops::Any>>());
  for (Kind& k : kinds) k.name = "op_" + k.name;
  for (Kind k : event_kinds(std::make_index_sequence<std::tuple_size_v<EventViews>>())) {
    k.name = "event_" + k.name;
    kinds.push_back(std::move(k));
  }
  return kinds;
}

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }
void PrintTo(const Edge& e, std::ostream* os) { *os << e.what; }

using KindAndEdge = std::tuple<Kind, Edge>;

struct KindAndEdgeName {
  std::string operator()(const ::testing::TestParamInfo<KindAndEdge>& info) const {
    return std::get<0>(info.param).name + "_" + std::get<1>(info.param).what;
  }
};

class CodecTest : public ::testing::TestWithParam<KindAndEdge> {};

TEST_P(CodecTest, WrittenAndReadBackEqual) {
  const auto& [kind, edge] = GetParam();
  EXPECT_TRUE(kind.round_trip(edge));
}

TEST_P(CodecTest, EveryBodyCutShortIsRefused) {
  const auto& [kind, edge] = GetParam();
  Edge small = edge;  // every prefix is read: payloads of a few hundred bytes keep that quick
  small.payload = std::min<size_t>(small.payload, 300);
  EXPECT_TRUE(kind.cut_short(small));
}

INSTANTIATE_TEST_SUITE_P(Codec, CodecTest,
                         ::testing::Combine(::testing::ValuesIn(all_kinds()), ::testing::ValuesIn(kEdges)),
                         KindAndEdgeName());

// ---- the bytes themselves, as relay/wire/codec.h lays them out

struct LayoutCase {
  const char* what;
  Bytes written;
  Bytes expected;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.what; }

struct LayoutName {
  std::string operator()(const ::testing::TestParamInfo<LayoutCase>& info) const {
    std::string name;
    for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
  }
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, BytesAreAsTheEncodingSays) { EXPECT_EQ(GetParam().written, GetParam().expected); }

Bytes frame_of_op(auto op) {
  wire::FrameWriter w;
  w.add(op);
  return w.finish(wire::Side::Client);
}

INSTANTIATE_TEST_SUITE_P(
    Codec, LayoutTest,
    ::testing::Values(
        LayoutCase{"a ping frame: header, kind, size, stamp", frame_of_op(ops::Ping{7}),
                   {'A', 'R', wire::kProtocol, 'o', static_cast<uint8_t>(wire::ClientOp::Ping), 1, 7}},
        LayoutCase{"no id is one byte, text and payload sized",
                   body_of(ops::Send{-1, "Del", wire::SendTarget::AllViaServer, Bytes{9}}),
                   {1, 3, 'D', 'e', 'l', 1, 1, 9}},
        LayoutCase{"the largest id in five bytes", body_of(ops::Stream{std::numeric_limits<int32_t>::max(), {}}),
                   {0xfe, 0xff, 0xff, 0xff, 0x0f, 0}},
        LayoutCase{"the smallest id in five bytes", body_of(ops::Transfer{std::numeric_limits<int32_t>::min(), 1}),
                   {0xff, 0xff, 0xff, 0xff, 0x0f, 2}},
        LayoutCase{"unsigned numbers in LEB128, a flag in a byte", body_of(ops::Background{true, 300}),
                   {1, 0xac, 0x02}},
        LayoutCase{"floats little-endian",
                   body_of(ops::Create{0, "P", {1.0f, -2.0f, 0.0f}, 0.5f, true, 3, false, {}}),
                   {0, 1, 'P', 0, 0, 0x80, 0x3f, 0, 0, 0, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0x3f, 1, 3, 0, 0}},
        LayoutCase{"a list: its count, then each element's fields",
                   [] {
                     const events::Room rooms[] = {{"a", 1, 12}, {"bc", 0, 2}};
                     return body_of(events::RoomList{wire::List<events::Room>(rooms)});
                   }(),
                   {2, 1, 'a', 1, 12, 2, 'b', 'c', 0, 2}}),
    LayoutName());

// ---- id blocks: the one range the encoding cannot say by itself

struct BlockCase {
  int32_t first, count;
  bool holds;
};

TEST(IdBlock, ABlockOutsideWhatAnIdHoldsIsRefused) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const BlockCase cases[] = {{0, 1, true},          {1000, 1000, true},
                             {kMax - 10, 10, true}, {kMax - 10, 11, false},
                             {kMax, kMax, false},   {5, 0, false},
                             {-1, 3, false},        {std::numeric_limits<int32_t>::min(), 1, false},
                             {7, -1, false}};
  for (const auto& c : cases) {
    const Bytes body = body_of(events::IdBlock{c.first, c.count});
    events::IdBlock got;
    const char* why = events::read(body, &got);
    EXPECT_EQ(why == nullptr, c.holds) << c.first << " + " << c.count << ": " << (why ? why : "read");
    if (why) continue;
    EXPECT_EQ(got.first, c.first);
    EXPECT_EQ(got.count, c.count);
  }
}

// ---- StreamStates: gathered entities, cut anywhere

// A cut between two entities is an event of fewer entities; anywhere else it is refused. Either
// way what is handed out is the entities whose bytes came whole, in order.
TEST(StreamStates, AnEventCutAnywhereIsRefusedOrHandsOutTheEntitiesBeforeTheCut) {
  const std::vector<std::pair<int32_t, Bytes>> entities{{0, {1, 2, 3}},
                                                        {5, {}},
                                                        {200, Bytes(130, 7)},
                                                        {std::numeric_limits<int32_t>::max(), {9}}};
  wire::GatheredStreams g;
  for (const auto& [id, v] : entities) g.add(id, v);
  wire::FrameWriter w;
  g.write(w);
  const Bytes chunk = w.finish_chunk();
  wire::MessageReader reader(wire::Side::Relay, {});
  const Bytes frame = wire::frame_of(wire::Side::Relay, chunk);
  ASSERT_EQ(reader.read(frame), Refusal::None);
  const auto whole = reader.items().at(0).body;
  // Where each entity ends in the body.
  std::vector<size_t> ends;
  {
    wire::StreamStatesReader states(whole);
    ASSERT_EQ(states.error(), nullptr) << states.error();
    int32_t id = 0;
    std::span<const uint8_t> v;
    while (states.next(&id, &v)) ends.push_back(static_cast<size_t>(v.data() + v.size() - whole.data()));
    ASSERT_EQ(ends.size(), entities.size());
    ASSERT_EQ(ends.back(), whole.size());
  }
  for (size_t n = 0; n <= whole.size(); ++n) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    wire::StreamStatesReader states(cut);
    const size_t whole_entities = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), n) - ends.begin());
    const bool at_boundary = n == 0 || std::find(ends.begin(), ends.end(), n) != ends.end();
    EXPECT_EQ(states.error() == nullptr, at_boundary) << "cut to " << n;
    std::vector<std::pair<int32_t, Bytes>> read;
    int32_t id = 0;
    std::span<const uint8_t> v;
    while (states.next(&id, &v)) read.emplace_back(id, Bytes(v.begin(), v.end()));
    if (at_boundary)
      EXPECT_EQ(read, std::vector(entities.begin(), entities.begin() + static_cast<std::ptrdiff_t>(whole_entities)))
          << "cut to " << n;
    else
      EXPECT_TRUE(read.empty()) << "a refused event handed out entities, cut to " << n;
  }
}

}  // namespace
}  // namespace relay_test
