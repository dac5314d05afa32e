#pragma once
// How the C library's allocator is set for a server whose threads mostly wait.

namespace bx {

// Before the first thread is made: later threads keep the arena they got.
void TuneAllocator();

}  // namespace bx
