#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace plat::Memory {

void UseOneArena() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);
#endif
}

void ReturnFree() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace plat::Memory
