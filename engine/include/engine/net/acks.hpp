#pragma once

// Packet acknowledgements: which of the peer's packets arrived (written into every
// header) and which of ours the peer reports as arrived.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/net/channels.hpp"

namespace engine::net {

class ReceivedPackets {
public:
    void record(std::uint16_t packet_id);
    // Before anything arrived this is the id just before 0, which names no packet the
    // peer has sent yet, so an early header acknowledges nothing.
    std::uint16_t last_ack() const { return newest_; }
    // Bit i: packet last_ack - 1 - i arrived.
    std::uint32_t ack_bitfield() const { return static_cast<std::uint32_t>(history_); }

private:
    bool any_ = false;
    std::uint16_t newest_ = 0xffff;
    std::uint64_t history_ = 0;
};

class SentPackets {
public:
    // Packets older than this many ids are forgotten; their pieces are resent by time.
    static constexpr std::size_t window = 1024;

    void record(std::uint16_t packet_id, std::vector<SentPiece> pieces);

    // Calls `on_piece(const SentPiece&)` for every piece of every packet newly
    // acknowledged by a header; each packet counts once.
    template <class F>
    void acknowledge(std::uint16_t last_ack, std::uint32_t bitfield, F&& on_piece) {
        settle(last_ack, on_piece);
        for (std::uint32_t bits = bitfield; bits != 0; bits &= bits - 1)
            settle(static_cast<std::uint16_t>(last_ack - 1 - std::countr_zero(bits)), on_piece);
    }

private:
    struct Slot {
        bool used = false;
        std::uint16_t packet_id = 0;
        std::vector<SentPiece> pieces;
    };
    template <class F>
    void settle(std::uint16_t packet_id, F& on_piece) {
        auto& slot = slots_[packet_id % window];
        if (!slot.used || slot.packet_id != packet_id) return;
        slot.used = false;
        for (const auto& piece : slot.pieces) on_piece(piece);
        slot.pieces.clear();
    }

    std::array<Slot, window> slots_{};
};

}  // namespace engine::net
