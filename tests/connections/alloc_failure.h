// Allocation failures on cue for this test binary: the malloc family is replaced (forwarding to
// glibc's own allocator), and a test arms it on its own thread to fail the n-th allocation and
// to count the blocks allocated meanwhile that are still live. Other threads (the fake peer's)
// are never failed. Not available in the sanitizer build, which brings its own allocator.
#pragma once

#include <cstddef>

namespace kmxtest::alloc {

// True when the replacement is in this build.
bool Available();
// From now on, on this thread: count and track allocations; fail the failAt-th (1-based; 0
// fails none).
void Arm(long failAt);
// Stops failing; tracking goes on (so that freeing what the call handed back is counted).
void StopFailing();
// Stops tracking on this thread.
void Disarm();
// Whether the armed failure was reached since Arm.
bool Failed();
// Blocks allocated on this thread since Arm and not freed yet (by any thread).
long Live();

}  // namespace kmxtest::alloc
