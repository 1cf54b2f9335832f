// Memory that the program has freed but the allocator still holds.
#pragma once

namespace vorel::platform {

// Gives freed memory back to the system. glibc keeps the small blocks a program frees in its
// heaps for later allocations: after a large piece of work, hundreds of MiB can stay with the
// process although nothing uses them. This walks every heap and releases each free page; it
// costs time in proportion to what the heaps hold, so call it after large work, not after
// every small one. Nothing on systems whose allocator gives memory back by itself.
void release_free_memory();

// Has the allocator give back the free top of a heap as soon as it passes 128 KiB, from now
// on. glibc otherwise raises that bar to twice the largest block freed so far (up to 64 MiB a
// heap), and release_free_memory does not reach the top of a thread's heap: after large work,
// tens of MiB would stay with every thread that did some. Call it once, early.
void give_back_heap_tops();

// Keeps the allocator to a few heaps however many threads allocate. glibc gives threads heaps
// of their own, up to eight per processor, each reserving 64 MiB of address space and holding
// on to what its thread freed: a server with dozens of threads that mostly wait (live views,
// MCP streams) would take hundreds of MiB for nothing, and more the more processors the
// machine has. Call it once, before any thread starts.
void use_few_heaps();

}  // namespace vorel::platform
