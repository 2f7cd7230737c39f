// The I/O threads the in-process relays of the server tests run on: 1 in
// relay_server_tests, 4 in relay_server_threads_tests (the same tests, built again).
#pragma once

#ifndef ARENA_RELAY_TEST_THREADS
#define ARENA_RELAY_TEST_THREADS 1
#endif

namespace relay_test {
inline constexpr int kRelayThreads = ARENA_RELAY_TEST_THREADS;
}  // namespace relay_test
