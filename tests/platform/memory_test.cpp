// The heap settings of a long-running headless game: one arena for every thread, and free pages
// handed back. Both act on glibc's allocator; a sanitizer's allocator stands in for it there.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ARENA_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ARENA_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(ARENA_SANITIZED_ALLOCATOR)
constexpr bool kOwnAllocator = false;
#else
constexpr bool kOwnAllocator = true;
#endif

// The main heap's range and its resident kB, from /proc/self/smaps.
struct Heap {
  std::uintptr_t low = 0, high = 0;
  long resident_kb = 0;
};
Heap main_heap() {
  Heap h;
  std::ifstream in("/proc/self/smaps");
  bool in_heap = false;
  for (std::string line; std::getline(in, line);) {
    const std::string first = line.substr(0, line.find(' '));
    if (first.back() != ':') {  // a mapping's line, "low-high perms ...", not one of its fields
      in_heap = line.find("[heap]") != std::string::npos;
      if (in_heap) {
        h.low = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
        h.high = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
      }
    } else if (in_heap && line.rfind("Rss:", 0) == 0) {
      std::istringstream(line.substr(4)) >> h.resident_kb;
    }
  }
  return h;
}

TEST(Memory, WithOneArenaAnotherThreadAllocatesFromTheMainHeap) {
  if (!kOwnAllocator) GTEST_SKIP() << "a sanitizer's allocator";
  plat::Memory::UseOneArena();  // before this process's first other thread
  std::vector<void*> blocks;
  std::thread([&] {
    for (int i = 0; i < 16; ++i) blocks.push_back(std::malloc(200));
  }).join();
  const Heap h = main_heap();
  ASSERT_LT(h.low, h.high) << "no [heap] in /proc/self/smaps";
  for (void* b : blocks) {
    const auto at = reinterpret_cast<std::uintptr_t>(b);
    EXPECT_TRUE(at >= h.low && at < h.high) << "a block of the thread lies outside the main heap";
    std::free(b);
  }
}

TEST(Memory, ReturnFreeGivesBackThePagesOfFreedBlocksBetweenLiveOnes) {
  if (!kOwnAllocator) GTEST_SKIP() << "a sanitizer's allocator";
  std::vector<char*> blocks;
  for (int i = 0; i < 8000; ++i) {  // 8 MB in small blocks, every page written
    blocks.push_back(static_cast<char*>(std::malloc(1000)));
    for (int k = 0; k < 1000; k += 64) blocks.back()[k] = static_cast<char>(i);
  }
  char* pin = static_cast<char*>(std::malloc(1000));  // above them: the heap's top stays in use
  pin[0] = 1;
  for (char* b : blocks) std::free(b);
  const long before = main_heap().resident_kb;
  plat::Memory::ReturnFree();
  const long after = main_heap().resident_kb;
  EXPECT_GT(before - after, 4 * 1024) << "resident kB before " << before << ", after " << after;
  std::free(pin);
}

}  // namespace
