/*
 * Per-channel send and receive state for a message layer. ChannelSender::queue keeps each message
 * in pending_, split into fragment_size pieces when larger. collect turns pieces that are due into
 * OutgoingPiece entries that point into those buffers, acknowledge marks pieces done, and
 * finish_send drops unreliable messages once they have been collected. ChannelReceiver::offer
 * applies the mode's rule: unreliable modes pass everything, sequenced drops anything not newer,
 * unordered reliable tracks seen ids in a 65536-bit window ahead of next_, and ordered reliable
 * buffers out-of-order messages until the gap fills or give_up skips the missing id.
 */
#include "engine/net/channels.hpp"

#include <algorithm>

namespace engine::net {

const char* to_string(QueueError error) {
    switch (error) {
        case QueueError::UnknownChannel: return "unknown channel";
        case QueueError::MessageTooBig: return "message too big: it would need more than 255 fragments";
        case QueueError::SendWindowFull: return "too many unacknowledged messages on the channel";
        case QueueError::NotConnected: return "not connected";
    }
    return "unknown queue error";
}

Status<QueueError> ChannelSender::queue(std::vector<std::uint8_t> message) {
    if (message.size() > max_message_size) return Unexpected{QueueError::MessageTooBig};
    if (is_reliable(settings_.mode) && pending_.size() >= max_unacked_messages)
        return Unexpected{QueueError::SendWindowFull};
    Pending p;
    p.id = next_id_++;
    // fragments stays 0 for a message that fits in one fragment_size, including one exactly that
    // long; otherwise it is the rounded-up count, so bytes worth 2.5 fragment_size give 3.
    p.fragments = message.size() > fragment_size
                      ? static_cast<std::uint8_t>((message.size() + fragment_size - 1) / fragment_size)
                      : 0;
    std::size_t pieces = p.fragments ? p.fragments : 1;
    // -1.0 marks a piece never sent, which collect sends at once; open counts the pieces still
    // unacknowledged.
    p.last_sent.assign(pieces, -1.0);
    p.acked.assign(pieces, false);
    p.open = pieces;
    p.bytes = std::move(message);
    pending_.push_back(std::move(p));
    return Ok{};
}

// Messages of the channel with acknowledgements whose acks are still awaited; an older
// one is taken for lost.
constexpr std::size_t max_awaited_acks = 1024;

// Emits each unacknowledged piece that is due from every pending message. The bytes of an emitted
// piece view the message's buffer in pending_, so out must be used before finish_send or an
// acknowledgement removes that message.
void ChannelSender::collect(double now, double resend_delay, std::vector<OutgoingPiece>& out) {
    const bool reliable = is_reliable(settings_.mode);
    const bool acks = settings_.mode == ChannelMode::UnorderedUnreliableWithAcks;
    for (auto& p : pending_) {
        std::size_t pieces = p.fragments ? p.fragments : 1;
        if (acks) {
            // When the map of awaited acks is full, entries whose id plus half the limit is still
            // older than this message's id, by id_newer, are dropped.
            if (open_pieces_.size() >= max_awaited_acks)
                std::erase_if(open_pieces_, [&](const auto& o) { return id_newer(p.id, o.first + max_awaited_acks / 2); });
            open_pieces_[p.id] = static_cast<std::uint8_t>(pieces);
        }
        for (std::size_t i = 0; i < pieces; ++i) {
            if (p.acked[i]) continue;
            // A piece already sent is skipped in unreliable modes, so it goes out once; in
            // reliable mode it is sent again once resend_delay has passed, e.g. sent at 1.0 with
            // delay 0.5 it goes out again at 1.5 or later.
            if (p.last_sent[i] >= 0 && (!reliable || now - p.last_sent[i] < resend_delay)) continue;
            if (p.last_sent[i] >= 0) ++resent_;
            p.last_sent[i] = now;
            OutgoingPiece piece;
            piece.channel = id_;
            piece.message_id = p.id;
            if (p.fragments) {
                std::size_t begin = i * fragment_size;
                std::size_t len = std::min(fragment_size, p.bytes.size() - begin);
                piece.fragment = true;
                piece.fragment_index = static_cast<std::uint8_t>(i);
                piece.fragment_count = p.fragments;
                piece.bytes = std::span<const std::uint8_t>(p.bytes).subspan(begin, len);
            } else {
                piece.carries_id = settings_.whole_messages_carry_id;
                piece.bytes = p.bytes;
            }
            out.push_back(piece);
        }
    }
}

void ChannelSender::finish_send() {
    if (!is_reliable(settings_.mode)) pending_.clear();
}

void ChannelSender::acknowledge(std::uint16_t message_id, std::uint8_t fragment_index) {
    if (settings_.mode == ChannelMode::UnorderedUnreliableWithAcks) {
        auto open = open_pieces_.find(message_id);
        // Ids not in the map, such as ones pruned in collect or already completed, are ignored; an
        // id is reported only when its last open piece is acknowledged.
        if (open != open_pieces_.end() && --open->second == 0) {
            acknowledged_.push_back(message_id);
            open_pieces_.erase(open);
        }
        return;
    }
    if (!is_reliable(settings_.mode) || pending_.empty()) return;
    // Reliable ids are handed out one by one and leave only from the front, so an id's
    // distance from the front is its position.
    std::size_t pos = static_cast<std::uint16_t>(message_id - pending_.front().id);
    if (pos >= pending_.size()) return;
    auto& p = pending_[pos];
    if (fragment_index >= p.acked.size() || p.acked[fragment_index]) return;
    p.acked[fragment_index] = true;
    --p.open;
    // Only fully acknowledged messages at the front leave, so one acked behind an open message
    // waits, which keeps the position rule above true.
    drop_acked_front();
}

void ChannelSender::drop_acked_front() {
    while (!pending_.empty() && pending_.front().open == 0) pending_.pop_front();
}

ChannelReceiver::ChannelReceiver(ChannelMode mode) : mode_(mode) {
    if (is_reliable(mode)) window_.assign(65536 / 64, 0);
}

void ChannelReceiver::set_seen(std::uint16_t id, bool on) {
    std::uint64_t bit = std::uint64_t{1} << (id & 63);
    if (on)
        window_[id >> 6] |= bit;
    else
        window_[id >> 6] &= ~bit;
}

void ChannelReceiver::give_up(std::uint16_t id, std::vector<std::vector<std::uint8_t>>& inbox) {
    if (!is_reliable(mode_) || already_delivered(id)) return;
    if (mode_ == ChannelMode::UnorderedReliable) {
        set_seen(id, true);
        while (seen(next_)) set_seen(next_++, false);
        return;
    }
    if (ordered_pending_.contains(id)) return;  // whole after all
    ordered_given_up_.insert(id);
    release_ordered(inbox);
}

void ChannelReceiver::release_ordered(std::vector<std::vector<std::uint8_t>>& inbox) {
    for (;;) {
        if (ordered_given_up_.erase(next_) > 0) {
            ++next_;
            continue;
        }
        auto it = ordered_pending_.find(next_);
        if (it == ordered_pending_.end()) return;
        ordered_pending_bytes_ -= it->second.size();
        inbox.push_back(std::move(it->second));
        ordered_pending_.erase(it);
        ++next_;
    }
}

bool ChannelReceiver::already_delivered(std::uint16_t id) const {
    if (!is_reliable(mode_)) return false;
    // Ids up to half the id space behind the oldest missing one have all arrived.
    if (static_cast<std::uint16_t>(id - next_) >= 32768) return true;
    return seen(id);
}

namespace {

void deliver(std::span<const std::uint8_t> bytes, std::vector<std::vector<std::uint8_t>>& inbox,
             std::vector<std::vector<std::uint8_t>>* spares) {
    if (!spares || spares->empty()) {
        inbox.emplace_back(bytes.begin(), bytes.end());
        return;
    }
    auto& reused = inbox.emplace_back(std::move(spares->back()));
    spares->pop_back();
    reused.assign(bytes.begin(), bytes.end());
}

}  // namespace

Acceptance ChannelReceiver::offer(std::optional<std::uint16_t> id, std::span<const std::uint8_t> bytes,
                                  std::vector<std::vector<std::uint8_t>>& inbox,
                                  std::vector<std::vector<std::uint8_t>>* spares) {
    switch (mode_) {
        case ChannelMode::UnorderedUnreliableWithAcks:
        case ChannelMode::UnorderedUnreliable:
            deliver(bytes, inbox, spares);
            return Acceptance::Delivered;

        case ChannelMode::SequencedUnreliable:
            // Without an id there is nothing to order by; such a message is dropped.
            if (!id) return Acceptance::Duplicate;
            // Anything not newer than the last delivered id, a repeat included, is dropped, so
            // late messages are lost rather than delivered out of order.
            if (last_sequenced_ && !id_newer(*id, *last_sequenced_)) return Acceptance::Duplicate;
            last_sequenced_ = *id;
            deliver(bytes, inbox, spares);
            return Acceptance::Delivered;

        case ChannelMode::UnorderedReliable:
            if (!id || already_delivered(*id)) return Acceptance::Duplicate;
            set_seen(*id, true);
            while (seen(next_)) set_seen(next_++, false);
            deliver(bytes, inbox, spares);
            return Acceptance::Delivered;

        case ChannelMode::OrderedReliable: {
            if (!id || already_delivered(*id) || ordered_pending_.count(*id) || ordered_given_up_.count(*id))
                return Acceptance::Duplicate;
            if (*id != next_) {
                // Out-of-order messages are copied only while both the count and byte limits
                // allow; NoRoom records nothing, so a later copy of the same id is checked afresh.
                if (ordered_pending_.size() >= max_ordered_pending ||
                    ordered_pending_bytes_ + bytes.size() > max_ordered_pending_bytes)
                    return Acceptance::NoRoom;
                ordered_pending_bytes_ += bytes.size();
                ordered_pending_.emplace(*id, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                return Acceptance::Buffered;
            }
            deliver(bytes, inbox, spares);
            ++next_;
            release_ordered(inbox);
            return Acceptance::Delivered;
        }
    }
    return Acceptance::Duplicate;
}

}  // namespace engine::net
