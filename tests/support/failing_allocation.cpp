/*
 * Replaces operator new and delete so that a per-thread countdown picks the allocation to fail.
 * With the countdown at 2, two allocations succeed and the third throws.
 */
#include "tests/support/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace testsupport {

thread_local long allocationsBeforeFailure = -1;
thread_local bool allocationFailed = false;

}  // namespace testsupport

namespace {

void* Allocate(std::size_t size) {
    using testsupport::allocationsBeforeFailure;
    if (allocationsBeforeFailure == 0) {
        // Disarmed before the throw, so that allocations made while the exception is handled
        // succeed.
        allocationsBeforeFailure = -1;
        testsupport::allocationFailed = true;
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    // malloc(0) may return null, which would pass for exhausted memory.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
