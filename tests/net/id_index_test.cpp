// The id index of the client library: every put, erase and lookup agrees with an ordered map,
// also for ids that crowd into the same cells and runs that wrap past the end of the array.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "platform/net/id_index.h"

namespace net_test {
namespace {

using plat::net::IdIndex;
using plat::net::NetId;

void expect_same(const IdIndex<int>& index, const std::map<NetId, int*>& model, const std::vector<NetId>& ids) {
  ASSERT_EQ(index.size(), model.size());
  for (NetId id : ids) {
    auto it = model.find(id);
    ASSERT_EQ(index.find(id), it == model.end() ? nullptr : it->second) << "id " << id;
  }
  size_t seen = 0;
  index.for_each([&](NetId id, int* p) {
    ++seen;
    auto it = model.find(id);
    ASSERT_NE(it, model.end()) << "id " << id;
    EXPECT_EQ(it->second, p);
  });
  EXPECT_EQ(seen, model.size());
}

TEST(IdIndex, AgreesWithAMapThroughPutsAndErases) {
  std::vector<int> targets(64);
  // Ids that share cells (multiples of the smallest array size, and of larger ones), the last
  // cells of the array (runs wrap to the front), sequential ones as the relay hands them out,
  // and ones that are not ids of the relay at all (negative, the largest).
  std::vector<NetId> ids;
  for (NetId i = 0; i < 24; ++i) ids.push_back(i * 64);
  for (NetId i = 0; i < 12; ++i) ids.push_back(i * 256 + 63);
  for (NetId i = 1; i <= 40; ++i) ids.push_back(1000 + i);
  for (NetId id : {-1, -64, 2147483647, 2147483647 - 63}) ids.push_back(id);

  std::mt19937 rng(11);
  IdIndex<int> index;
  std::map<NetId, int*> model;
  EXPECT_EQ(index.find(5), nullptr);
  index.erase(5);  // absent: nothing happens
  for (int round = 0; round < 4000; ++round) {
    const NetId id = ids[rng() % ids.size()];
    int* p = &targets[rng() % targets.size()];
    switch (rng() % 3) {
      case 0:
      case 1:
        index.put(id, p);
        model[id] = p;
        break;
      case 2:
        index.erase(id);
        model.erase(id);
        break;
    }
    expect_same(index, model, ids);
    if (HasFatalFailure()) return;
  }
  // Emptied one by one in another order than filled.
  std::vector<NetId> left;
  for (const auto& [id, p] : model) left.push_back(id);
  std::shuffle(left.begin(), left.end(), rng);
  for (NetId id : left) {
    index.erase(id);
    model.erase(id);
    expect_same(index, model, ids);
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(index.empty());
}

TEST(IdIndex, PutReplacesAndClearEmpties) {
  int x = 1, y = 2;
  IdIndex<int> index;
  index.put(7, &x);
  index.put(7, &y);
  EXPECT_EQ(index.size(), 1u);
  EXPECT_EQ(index.find(7), &y);
  for (NetId id = 0; id < 500; ++id) index.put(id, &x);  // grows several times
  EXPECT_EQ(index.size(), 500u);
  EXPECT_EQ(index.find(7), &x);
  EXPECT_EQ(index.find(499), &x);
  EXPECT_EQ(index.find(500), nullptr);
  index.clear();
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.find(7), nullptr);
  index.put(3, &y);
  EXPECT_EQ(index.find(3), &y);
}

}  // namespace
}  // namespace net_test
