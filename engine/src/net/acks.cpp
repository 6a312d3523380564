/*
 * Tracks which packet ids arrived, as the newest id plus one bit for each earlier id, and keeps a
 * ring of the pieces of sent packets indexed by id.
 */
#include "engine/net/acks.hpp"

namespace engine::net {

void ReceivedPackets::record(std::uint16_t packet_id) {
    if (!any_) {
        any_ = true;
        newest_ = packet_id;
        history_ = 0;
        return;
    }
    // Bit k of history_ means that newest_ - (k + 1) arrived. From newest 10, recording 12 gives
    // shift 2 and sets bit 1 for packet 10. Recording 11 then finds it 1 behind and sets bit 0.
    if (id_newer(packet_id, newest_)) {
        std::uint16_t shift = static_cast<std::uint16_t>(packet_id - newest_);
        // The old newest moves into the history at position shift - 1.
        history_ = shift >= 64 ? 0 : (history_ << shift);
        if (shift - 1 < 64) history_ |= std::uint64_t{1} << (shift - 1);
        history_ &= 0xffffffffu;
        newest_ = packet_id;
        return;
    }
    std::uint16_t behind = static_cast<std::uint16_t>(newest_ - packet_id);
    if (behind >= 1 && behind <= 32) history_ |= std::uint64_t{1} << (behind - 1);
}

void SentPackets::record(std::uint16_t packet_id, std::vector<SentPiece> pieces) {
    // Ids a multiple of window apart share a slot, and the later record overwrites the earlier
    // one.
    auto& slot = slots_[packet_id % window];
    slot.used = true;
    slot.packet_id = packet_id;
    slot.pieces = std::move(pieces);
}

}  // namespace engine::net
