/*
 * Replaces operator new and delete with versions that keep a running byte total and its highest
 * value. Allocate stores the requested size in front of the block it hands out, and Release reads
 * it back from there, so both delete forms subtract exactly what was added. The slot itself is not
 * counted.
 */
#include "tests/support/counting_allocation.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

// Each block starts with its size, in a slot that keeps the block's alignment.
constexpr std::size_t sizeSlot = alignof(std::max_align_t);

// A failed exchange reloads `seen`, so the loop ends once this thread's value is stored or another
// thread has stored one at least as high.
void RaisePeakTo(std::size_t now) {
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

void* Allocate(std::size_t size) {
    void* block = std::malloc(size + sizeSlot);
    if (!block) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    // fetch_add returns the total before the addition, so `size` is added again to get the new
    // one.
    RaisePeakTo(held.fetch_add(size) + size);
    return static_cast<char*>(block) + sizeSlot;
}

void Release(void* pointer) {
    if (!pointer) return;
    void* block = static_cast<char*>(pointer) - sizeSlot;
    held.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

namespace testsupport {

std::size_t AllocatedBytes() {
    return held.load();
}

std::size_t PeakAllocatedBytes() {
    return peak.load();
}

void ResetAllocationPeak() {
    peak.store(held.load());
}

}  // namespace testsupport

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    Release(block);
}
void operator delete[](void* block) noexcept {
    Release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Release(block);
}
