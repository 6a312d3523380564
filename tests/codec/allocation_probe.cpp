/*
 * Replaces the global new and delete so every allocation in the test program goes through one
 * counter. AllocationProbe samples that counter, and FailLargeAllocations sets a size threshold on
 * it. All of this state lives in unsynchronised globals that every probe shares.
 */
#include "allocation_probe.hpp"

#include <cstdlib>
#include <limits>
#include <new>

namespace {

std::size_t g_count = 0;
std::size_t g_largest = 0;  // largest since the last probe was made
std::size_t g_fail_from = std::numeric_limits<std::size_t>::max();

void* counted_allocation(std::size_t size) {
    // This check runs before counting, so a refused request changes neither the count nor the
    // largest size.
    if (size >= g_fail_from) throw std::bad_alloc{};
    ++g_count;
    if (size > g_largest) g_largest = size;
    // malloc(0) may return null, so a zero-byte request takes one byte to avoid a spurious
    // bad_alloc.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc{};
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace codec_test {

AllocationProbe::AllocationProbe() {
    // Resetting the shared peak also changes the largest size that any older, still-living probe
    // reports.
    g_largest = 0;
    start_ = {g_count, 0};
}

AllocationStats AllocationProbe::stats() const { return {g_count - start_.count, g_largest}; }

FailLargeAllocations::FailLargeAllocations(std::size_t min_size) { g_fail_from = min_size; }
FailLargeAllocations::~FailLargeAllocations() { g_fail_from = std::numeric_limits<std::size_t>::max(); }

}  // namespace codec_test
