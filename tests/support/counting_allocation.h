// Replaces the program's allocation functions with ones that keep count of
// the bytes the program holds, so that a test can see the most a piece of
// work needed at once. Linked only into the programs that measure memory.
#pragma once

#include <cstddef>

namespace testsupport {

// The bytes that the program's allocations hold now.
std::size_t AllocatedBytes();
// The most they held since the last ResetAllocationPeak (or the start).
std::size_t PeakAllocatedBytes();
// Starts a new peak from what is held now.
void ResetAllocationPeak();

}  // namespace testsupport
