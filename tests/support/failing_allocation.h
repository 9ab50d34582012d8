// Replaces the program's allocation functions so that a test can make one
// chosen allocation of its thread fail with std::bad_alloc. Linked only into
// the programs that test running out of memory.
#pragma once

namespace testsupport {

// Counts down the allocations of this thread; the one that finds it at zero
// fails (and sets it back to -1). Negative: no failure is planned.
extern thread_local long allocationsBeforeFailure;
// Set when a planned failure happened.
extern thread_local bool allocationFailed;

}  // namespace testsupport
