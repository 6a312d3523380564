#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace engine::render {

// Gives back a buffer's memory once a frame used far less of it than it holds, so a burst
// of entities does not keep its peak for the rest of the run. The margin keeps a steady
// load from freeing and growing the buffer frame after frame.
template <typename T>
void release_excess(std::vector<T>& buffer, std::size_t used) {
    constexpr std::size_t floor = 4096;
    if (buffer.capacity() <= floor || buffer.capacity() <= 4 * used) return;
    std::vector<T> kept(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(std::min(used, buffer.size())));
    kept.reserve(std::max(used, floor));
    buffer.swap(kept);
}

}  // namespace engine::render
