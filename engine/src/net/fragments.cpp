/*
 * Collects the fragments of messages, keyed by a 16-bit message id, and joins them in index order
 * once all have arrived. buffered_bytes_ is the sum of every partial's charge. In reliable mode a
 * new message is charged its worst-case size up front and refused with NoRoom at the count or byte
 * limit. Unreliable mode charges bytes as they arrive and evicts the least recently touched
 * partials to make room. A completed message stays buffered until release or forget.
 */
#include "engine/net/fragments.hpp"

#include <algorithm>

namespace engine::net {

void FragmentAssembler::erase(Partials::iterator it) {
    buffered_bytes_ -= it->second.charge;
    partials_.erase(it);
}

// Scans linearly for the smallest touched time, skipping keep so the message being added to is
// never evicted; false means nothing else is left, which ends the callers' loops.
bool FragmentAssembler::evict_oldest(std::uint16_t keep) {
    auto oldest = partials_.end();
    for (auto it = partials_.begin(); it != partials_.end(); ++it)
        if (it->first != keep && (oldest == partials_.end() || it->second.touched < oldest->second.touched)) oldest = it;
    if (oldest == partials_.end()) return false;
    erase(oldest);
    count_drop(DropCause::MadeRoom);
    return true;
}

FragmentResult FragmentAssembler::add(const FragmentPiece& piece, double now, std::vector<std::uint8_t>& message) {
    // Indices run from 0 to count minus 1, so a piece with index 3 of count 3 is rejected.
    if (piece.count == 0 || piece.index >= piece.count || piece.bytes.size() > fragment_size)
        return FragmentResult::Inconsistent;

    auto it = partials_.find(piece.message_id);
    if (it != partials_.end()) {
        // A fragment that disagrees with its siblings about the count is a lie; keep what
        // came first.
        if (it->second.count != piece.count) return FragmentResult::Inconsistent;
        if (it->second.pieces[piece.index]) return FragmentResult::Duplicate;
    }

    if (it == partials_.end()) {
        // A reliable message of 4 pieces is charged 4 times fragment_size whatever the pieces
        // really hold; an unreliable one starts at 0 and grows per piece.
        const std::size_t charge = reliable_ ? std::size_t{piece.count} * fragment_size : 0;
        if (reliable_) {
            if (partials_.size() >= max_partials || buffered_bytes_ + charge > max_buffered_bytes)
                return FragmentResult::NoRoom;
        } else {
            while (partials_.size() >= max_partials && evict_oldest(piece.message_id)) {}
        }
        Partial fresh;
        fresh.count = piece.count;
        fresh.charge = charge;
        fresh.started = now;
        fresh.pieces.resize(piece.count);
        buffered_bytes_ += charge;
        it = partials_.emplace(piece.message_id, std::move(fresh)).first;
    }
    if (!reliable_) {
        // A fragment is at most fragment_size bytes, far below the budget, so evicting
        // others always makes room in the end.
        while (buffered_bytes_ + piece.bytes.size() > max_buffered_bytes && evict_oldest(piece.message_id)) {}
        it->second.charge += piece.bytes.size();
        buffered_bytes_ += piece.bytes.size();
    }
    auto& partial = it->second;
    partial.touched = now;
    partial.pieces[piece.index].emplace(piece.bytes.begin(), piece.bytes.end());
    partial.bytes += piece.bytes.size();
    ++partial.received;
    if (partial.received < partial.count) return FragmentResult::Incomplete;

    message.clear();
    message.reserve(partial.bytes);
    // Each optional holds bytes here, because duplicates are refused and received has reached
    // count.
    for (auto& p : partial.pieces) message.insert(message.end(), p->begin(), p->end());
    return FragmentResult::Complete;
}

void FragmentAssembler::release(std::uint16_t message_id) {
    auto it = partials_.find(message_id);
    if (it != partials_.end()) erase(it);
}

// Removes one received piece so it can arrive again; in reliable mode the charge stays, since it
// was paid up front.
void FragmentAssembler::withdraw(std::uint16_t message_id, std::uint8_t fragment_index) {
    auto it = partials_.find(message_id);
    if (it == partials_.end() || fragment_index >= it->second.count) return;
    auto& piece = it->second.pieces[fragment_index];
    if (!piece) return;
    it->second.bytes -= piece->size();
    if (!reliable_) {
        it->second.charge -= piece->size();
        buffered_bytes_ -= piece->size();
    }
    piece.reset();
    --it->second.received;
}

void FragmentAssembler::expire(double now) {
    // Both modes also drop partials older than max_age from their start. With a timeout of 5, a
    // partial last touched at 10.0 is dropped once now exceeds 15.0.
    const double timeout = reliable_ ? abandon_after : idle_timeout;
    for (auto it = partials_.begin(); it != partials_.end();) {
        const bool idle = now - it->second.touched > timeout;
        if (idle || now - it->second.started > max_age) {
            if (reliable_) given_up_.push_back(it->first);
            buffered_bytes_ -= it->second.charge;
            it = partials_.erase(it);
            count_drop(idle ? DropCause::Idle : DropCause::TooOld);
        } else {
            ++it;
        }
    }
}

std::uint64_t FragmentAssembler::dropped_partials() const {
    std::uint64_t total = 0;
    for (auto n : dropped_) total += n;
    return total;
}

void FragmentAssembler::forget(std::uint16_t message_id) { release(message_id); }

}  // namespace engine::net
