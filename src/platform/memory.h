// The process's heap, kept small for a program that runs long and holds little (a headless game):
//
//   plat::Memory::UseOneArena();   // at start, before any thread
//   ...
//   plat::Memory::ReturnFree();    // after a scene was replaced: its freed pages go back
//
// Both are requests to the C library's allocator; where it offers neither (the browser's), they
// do nothing.
#pragma once

namespace plat::Memory {

// Every thread allocates from the one heap. The allocator otherwise gives a thread that allocates
// (the socket transport's I/O thread) an arena of its own, whose pages stay with it; the program's
// threads allocate little and seldom at once, so sharing costs nothing measurable.
void UseOneArena();

// Hands the free pages of the heap back to the system, also those between blocks still in use.
// Takes time in proportion to the heap (well under a millisecond for a few MB): call it after a
// large release, not every frame.
void ReturnFree();

}  // namespace plat::Memory
