#pragma once

#include <cstddef>

// Counts the heap allocations made by this test program, so tests can check that a
// reader allocates nothing (or nothing large) for a given input, and can make the next
// allocation fail to drive a writer into its out-of-memory path.
namespace codec_test {

struct AllocationStats {
    std::size_t count = 0;
    std::size_t largest = 0;
};

// Allocations made since construction.
class AllocationProbe {
public:
    AllocationProbe();
    AllocationStats stats() const;

private:
    AllocationStats start_;
};

// While alive, every allocation of at least `min_size` bytes throws std::bad_alloc.
class FailLargeAllocations {
public:
    explicit FailLargeAllocations(std::size_t min_size);
    ~FailLargeAllocations();
    FailLargeAllocations(const FailLargeAllocations&) = delete;
    FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;
};

}  // namespace codec_test
