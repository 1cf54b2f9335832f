#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vorel::platform {

void release_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void give_back_heap_tops() {
#if defined(__GLIBC__)
  // glibc's own starting value; setting it at all keeps glibc from raising it later.
  ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

void use_few_heaps() {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, 4);
#endif
}

}  // namespace vorel::platform
