#include "engine/net/fragments.hpp"

#include <algorithm>

namespace engine::net {

void FragmentAssembler::erase(std::unordered_map<std::uint16_t, Partial>::iterator it) {
    buffered_bytes_ -= it->second.bytes;
    partials_.erase(it);
}

bool FragmentAssembler::evict_oldest() {
    if (partials_.empty()) return false;
    auto oldest = std::min_element(partials_.begin(), partials_.end(),
                                   [](const auto& a, const auto& b) { return a.second.touched < b.second.touched; });
    erase(oldest);
    ++dropped_partials_;
    return true;
}

FragmentResult FragmentAssembler::add(const FragmentPiece& piece, double now, std::vector<std::uint8_t>& message) {
    if (piece.count == 0 || piece.index >= piece.count || piece.bytes.size() > fragment_size)
        return FragmentResult::Inconsistent;

    auto it = partials_.find(piece.message_id);
    if (it != partials_.end()) {
        // A fragment that disagrees with its siblings about the count is a lie; keep what
        // came first.
        if (it->second.count != piece.count) return FragmentResult::Inconsistent;
        if (it->second.pieces[piece.index]) return FragmentResult::Duplicate;
    }

    auto needs_room = [&] {
        return buffered_bytes_ + piece.bytes.size() > max_buffered_bytes ||
               (it == partials_.end() && partials_.size() >= max_partials);
    };
    // A fragment is at most fragment_size bytes, far below the byte budget, so evicting
    // always makes room in the end.
    while (needs_room() && evict_oldest()) it = partials_.find(piece.message_id);

    if (it == partials_.end()) {
        Partial fresh;
        fresh.count = piece.count;
        
        fresh.pieces.resize(piece.count);
        it = partials_.emplace(piece.message_id, std::move(fresh)).first;
    }
    auto& partial = it->second;
    partial.touched = now;
    partial.pieces[piece.index].emplace(piece.bytes.begin(), piece.bytes.end());
    partial.bytes += piece.bytes.size();
    buffered_bytes_ += piece.bytes.size();
    ++partial.received;
    if (partial.received < partial.count) return FragmentResult::Incomplete;

    message.clear();
    message.reserve(partial.bytes);
    for (auto& p : partial.pieces) message.insert(message.end(), p->begin(), p->end());
    erase(it);
    return FragmentResult::Complete;
}

void FragmentAssembler::expire(double now) {
    for (auto it = partials_.begin(); it != partials_.end();) {
        if (now - it->second.touched > partial_timeout) {
            buffered_bytes_ -= it->second.bytes;
            it = partials_.erase(it);
            ++dropped_partials_;
        } else {
            ++it;
        }
    }
}

void FragmentAssembler::forget(std::uint16_t message_id) {
    auto it = partials_.find(message_id);
    if (it != partials_.end()) erase(it);
}

}  // namespace engine::net
