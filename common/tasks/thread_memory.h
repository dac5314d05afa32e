#pragma once
// What a finished thread leaves behind in memory.

namespace bx {

// Called by a thread as its last act (every task does): the C library keeps
// a finished thread's stack for the next one with every page the thread
// touched still resident, and keeps freed heap pages too. The stack's pages
// below the caller's frame are given back, and at most once per
// HeapTrimIntervalMs the allocator's free pages.
void ReleaseFinishedThreadMemory();

}  // namespace bx
