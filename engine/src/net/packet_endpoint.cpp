/*
 * Joins one sender, receiver and fragment assembler per channel into a single endpoint.
 * write_packets settles the acknowledgements owed for packets read so far, then packs every
 * channel's due pieces into packets of at most max_packet_size. Each packet is headed with the
 * current ack state and remembered in sent_. read parses a packet, applies the peer's acks to the
 * senders and hands the fragment and messages to the channels. It records in pending_acks_ whether
 * the packet may be acknowledged, where the record waits until the next write. Refusals and drops
 * become rate-limited warnings.
 */
#include "engine/net/packet_endpoint.hpp"

#include <algorithm>
#include <limits>

#include "log.hpp"

namespace engine::net {
namespace {

// Message buffers kept for reuse: enough for the messages of a few packets, and none
// bigger than a packet, so that a burst of large messages is not held on to.
constexpr std::size_t max_spares = 256;
constexpr std::size_t max_spare_capacity = max_packet_size;
// Packets whose acknowledgement waits for the next write; a peer that only sends is
// settled early rather than remembered without end.
constexpr std::size_t max_pending_acks = 4096;

// Gives the bytes a whole message takes inside a group, counting its id when it carries one; the
// packing loop checks space with it.
std::size_t piece_size(const OutgoingPiece& p) { return whole_message_size(p.bytes.size(), p.carries_id); }

}  // namespace

// Adds n new events and logs the ones not yet logged, at most once per repeated_warning_period,
// returning true while some are held back. Example: a note at time 0 with 3 logs 3 and sets
// next_log one period on. A note with 2 before then returns true with 2 held back, and a later
// note with 0 past next_log logs those 2.
template <class Log>
bool PacketEndpoint::RepeatedWarning::note(double now, std::uint64_t n, Log&& log) {
    count += n;
    // With nothing new since the last log, nothing is held back either.
    if (count == logged) return false;
    if (logged > 0 && now < next_log) return true;
    log(count - logged);
    logged = count;
    next_log = now + repeated_warning_period;
    return false;
}

PacketEndpoint::PacketEndpoint() {
    channels_.reserve(channel_count);
    for (std::size_t i = 0; i < channel_count; ++i) {
        const auto& s = default_channels[i];
        // Creates one channel per entry of default_channels, indexed by its ChannelId; the
        // assembler is told whether the mode is reliable.
        channels_.push_back(Channel{s, ChannelSender(static_cast<ChannelId>(i), s), ChannelReceiver(s.mode),
                                    FragmentAssembler(is_reliable(s.mode)), {}, {}});
    }
}

void PacketEndpoint::set_admission(ChannelId channel, Admission admission) {
    // A channel id past the last channel is ignored.
    if (channel < channels_.size()) channels_[channel].admission = std::move(admission);
}

// The admission callback is asked only about new reliable messages with an id. Messages already
// delivered or already waiting in the receiver pass on, so a resend of a stored message is not
// refused again. A refusal answers NoRoom, which leaves the packet unacknowledged so the message
// comes again.
Acceptance PacketEndpoint::offer(Channel& c, std::optional<std::uint16_t> id, std::span<const std::uint8_t> bytes) {
    if (c.admission && id && is_reliable(c.settings.mode) && !c.receiver.already_delivered(*id) &&
        !c.receiver.pending(*id) && !c.admission(bytes)) {
        count_refusal(c, Refusal::NotAdmitted);
        return Acceptance::NoRoom;
    }
    // spares_ lends the receiver reused buffers for the copies it stores.
    const auto taken = c.receiver.offer(id, bytes, c.inbox, &spares_);
    if (taken == Acceptance::NoRoom) count_refusal(c, Refusal::OrderedBufferFull);
    return taken;
}

// Logs each refusal and drop cause that grew since the last call. Returns the earliest time a
// held-back warning may be logged, or infinity if none waits.
double PacketEndpoint::note_warnings(Channel& c, double now) {
    double due = std::numeric_limits<double>::infinity();
    const auto held = [&](const RepeatedWarning& w, bool held_back) {
        if (held_back) due = std::min(due, w.next_log);
    };
    const std::string_view name = c.settings.name;
    const char* again = is_reliable(c.settings.mode) ? "; their packets are left unacknowledged, to be sent again" : "";
    for (std::size_t i = 0; i < refusal_count; ++i) {
        const auto why = static_cast<Refusal>(i);
        // The per-read refusal counts are reset to zero as they are handed over.
        held(c.refusals[i], c.refusals[i].note(now, std::exchange(c.refused_in_read[i], 0), [&](std::uint64_t n) {
            switch (why) {
                case Refusal::NoReassemblyRoom:
                    log().warn("{} fragment(s) on channel '{}' refused: no room to reassemble another message{}", n, name,
                               again);
                    break;
                case Refusal::InconsistentFragment:
                    log().warn("{} fragment(s) on channel '{}' dropped: their fragment count disagrees with that of "
                               "the fragments of their message already stored{}",
                               n, name, again);
                    break;
                case Refusal::NotAdmitted:
                    log().warn("{} message(s) on channel '{}' refused: their consumer cannot hold them yet{}", n, name,
                               again);
                    break;
                case Refusal::OrderedBufferFull:
                    log().warn("{} message(s) on channel '{}' refused: too many already wait for an earlier one{}", n,
                               name, again);
                    break;
            }
        }));
    }
    for (std::size_t i = 0; i < drop_cause_count; ++i) {
        const auto cause = static_cast<DropCause>(i);
        // The assembler's drop counts only grow, so drops_noted keeps the last value seen and only
        // the difference is noted: 7 noted and 9 now notes 2.
        const std::uint64_t dropped = c.assembler.dropped(cause);
        held(c.drops[i], c.drops[i].note(now, dropped - std::exchange(c.drops_noted[i], dropped), [&](std::uint64_t n) {
            switch (cause) {
                case DropCause::Idle:
                    log().warn("{} half-assembled message(s) on channel '{}' given up: no new fragment came for {:g} s", n,
                               name,
                               is_reliable(c.settings.mode) ? FragmentAssembler::abandon_after
                                                            : FragmentAssembler::idle_timeout);
                    break;
                case DropCause::TooOld:
                    log().warn("{} half-assembled message(s) on channel '{}' given up: still incomplete {:g} s after "
                               "their first fragment",
                               n, name, FragmentAssembler::max_age);
                    break;
                case DropCause::MadeRoom:
                    log().warn("{} half-assembled message(s) on channel '{}' dropped to make room for newer ones", n, name);
                    break;
            }
        }));
    }
    return due;
}

// Fails only for an unknown channel; otherwise the channel's sender decides.
Status<QueueError> PacketEndpoint::queue(ChannelId channel, std::vector<std::uint8_t> message) {
    if (channel >= channels_.size()) return Unexpected{QueueError::UnknownChannel};
    return channels_[channel].sender.queue(std::move(message));
}

// Each packet takes the next packet id and carries received_'s ack state as it is now, which is
// why write_packets settles pending acknowledgements first.
std::vector<std::uint8_t> PacketEndpoint::start_packet(PacketType type, std::uint16_t tick) {
    std::vector<std::uint8_t> packet;
    packet.reserve(max_packet_size);
    std::array<std::uint8_t, packet_header_size> header{};
    ByteWriter w(header);
    write_header(w, PacketHeader{type, next_packet_id_++, received_.last_ack(), received_.ack_bitfield(), tick});
    packet.insert(packet.end(), header.begin(), header.end());
    return packet;
}

// Marks every pending record with this packet id, so the next settle does not acknowledge it.
void PacketEndpoint::refuse(std::uint16_t packet_id) {
    for (auto& ack : pending_acks_)
        if (ack.packet_id == packet_id) ack.refused = true;
}

// Records the acknowledgeable packets in received_ and forgets the rest. A refused packet, or one
// still waiting for its fragmented message when this runs, is never acknowledged.
void PacketEndpoint::settle_acks() {
    for (const auto& ack : pending_acks_)
        if (!ack.refused && !ack.awaits) received_.record(ack.packet_id);
    pending_acks_.clear();
}

void PacketEndpoint::write_packets(double now, std::uint16_t tick, double resend_delay,
                                   std::vector<std::vector<std::uint8_t>>& out) {
    out.clear();
    // Settled before any header is written, so this round's packets already carry the
    // acknowledgements.
    settle_acks();
    pieces_.clear();
    for (auto& c : channels_) c.sender.collect(now, resend_delay, pieces_);
    if (pieces_.empty()) return;

    std::vector<const OutgoingPiece*> fragments;
    std::vector<const OutgoingPiece*> wholes;
    // Each fragment gets its own Fragment packet. Whole messages fill the space left after
    // fragments, and any remainder goes into Single packets.
    for (const auto& p : pieces_) (p.fragment ? fragments : wholes).push_back(&p);

    std::size_t next_whole = 0;
    // Adds groups of whole messages, in collected order, while they fit. A group opens only if its
    // header and first message fit: channel 3 costs a 1-byte varint plus a count byte, so 2 bytes
    // before the message. A group ends at a channel change, at max_messages_per_group, or at a
    // message that does not fit. Its count byte is written as 0 and patched afterwards.
    auto fill_groups = [&](std::vector<std::uint8_t>& packet, std::vector<SentPiece>& sent) {
        while (next_whole < wholes.size()) {
            const ChannelId channel = wholes[next_whole]->channel;
            std::size_t group_header = varint_size(channel) + 1;
            if (packet.size() + group_header + piece_size(*wholes[next_whole]) > max_packet_size) return;
            append_varint(packet, channel);
            std::size_t count_at = packet.size();
            packet.push_back(0);
            std::size_t count = 0;
            while (next_whole < wholes.size() && wholes[next_whole]->channel == channel &&
                   count < max_messages_per_group &&
                   packet.size() + piece_size(*wholes[next_whole]) <= max_packet_size) {
                const auto& m = *wholes[next_whole++];
                packet.push_back(m.carries_id ? 1 : 0);
                if (m.carries_id) append_be(packet, m.message_id);
                append_varint(packet, m.bytes.size());
                packet.insert(packet.end(), m.bytes.begin(), m.bytes.end());
                // Whole messages are recorded with fragment index 0.
                sent.push_back(SentPiece{m.channel, m.message_id, 0});
                ++count;
            }
            packet[count_at] = static_cast<std::uint8_t>(count);
        }
    };
    auto finish = [&](std::vector<std::uint8_t>& packet, std::vector<SentPiece>& sent) {
        // Reads back the packet id that start_packet wrote big-endian after the type byte, so the
        // pieces can be acknowledged when that id returns.
        std::uint16_t id = static_cast<std::uint16_t>((packet[1] << 8) | packet[2]);
        sent_.record(id, std::move(sent));
        out.push_back(std::move(packet));
    };

    for (const auto* f : fragments) {
        auto packet = start_packet(PacketType::Fragment, tick);
        append_varint(packet, f->channel);
        append_be(packet, f->message_id);
        append_varint(packet, f->fragment_index);
        append_varint(packet, f->fragment_count);
        append_varint(packet, f->bytes.size());
        packet.insert(packet.end(), f->bytes.begin(), f->bytes.end());
        std::vector<SentPiece> sent{SentPiece{f->channel, f->message_id, f->fragment_index}};
        fill_groups(packet, sent);
        finish(packet, sent);
    }
    while (next_whole < wholes.size()) {
        auto packet = start_packet(PacketType::Single, tick);
        std::vector<SentPiece> sent;
        fill_groups(packet, sent);
        finish(packet, sent);
    }
    // finish_send runs on every channel, even those that had nothing to send.
    for (auto& c : channels_) c.sender.finish_send();
}

// Hands one fragment to its channel's assembler. A NoRoom answer leaves the carrying packet
// unacknowledged.
Acceptance PacketEndpoint::deliver_fragment(const FragmentPiece& piece, double now, PendingAck& ack) {
    auto& c = channels_[piece.channel];
    // A fragment of an already delivered message is a resend: any partial state for it is dropped,
    // and the packet may still be acknowledged.
    if (c.receiver.already_delivered(piece.message_id)) {
        c.assembler.forget(piece.message_id);
        return Acceptance::Duplicate;
    }
    const bool with_acks = c.settings.mode == ChannelMode::UnorderedUnreliableWithAcks;
    switch (c.assembler.add(piece, now, reassembled_)) {
        case FragmentResult::Complete: {
            const auto taken = offer(c, piece.message_id, reassembled_);
            if (taken == Acceptance::NoRoom) {
                // The completed message was refused, so this fragment is withdrawn from the
                // assembler and the packet stays unacknowledged; its resend is offered again.
                c.assembler.withdraw(piece.message_id, piece.index);
                return taken;
            }
            c.assembler.release(piece.message_id);
            // The packets of its other fragments may be acknowledged now.
            if (with_acks)
                for (auto& other : pending_acks_)
                    if (other.awaits == piece.message_id) other.awaits.reset();
            return taken;
        }
        case FragmentResult::NoRoom:
            count_refusal(c, Refusal::NoReassemblyRoom);
            return Acceptance::NoRoom;
        case FragmentResult::Incomplete:
            // Nothing on this channel is resent: a fragment acknowledged before its message
            // is whole would tell the sender a message arrived that may never be complete.
            if (with_acks) ack.awaits = piece.message_id;
            return Acceptance::Buffered;
        case FragmentResult::Inconsistent:
            count_refusal(c, Refusal::InconsistentFragment);
            // Not kept, so not acknowledged either: on a reliable channel it comes again.
            return is_reliable(c.settings.mode) ? Acceptance::NoRoom : Acceptance::Duplicate;
        case FragmentResult::Duplicate: return Acceptance::Duplicate;
    }
    return Acceptance::Duplicate;
}

// parsed_ is reused from read to read, so the spans it holds into packet are good only until the
// next read.
Result<PacketHeader, PacketError> PacketEndpoint::read(std::span<const std::uint8_t> packet, double now) {
    auto parsed = read_packet(packet, channels_.size(), parsed_);
    if (!parsed) return Unexpected{parsed.error()};
    // Expiry runs only on channels holding partial messages and only when a packet is read.
    for (auto& c : channels_) {
        if (c.assembler.partials() == 0) continue;
        c.assembler.expire(now);
        // A reliable message given up will never be whole: the channel goes on without it.
        c.assembler.take_given_up(given_up_);
        // Each given-up id lets the receiver stop waiting for that message.
        for (auto id : given_up_) c.receiver.give_up(id, c.inbox);
    }

    const auto& header = parsed_.header;
    // Each sent packet covered by the peer's last ack and bitfield releases its recorded pieces on
    // their senders.
    sent_.acknowledge(header.last_ack_packet_id, header.ack_bitfield, [&](const SentPiece& p) {
        channels_[p.channel].sender.acknowledge(p.message_id, p.fragment_index);
    });

    // A message or fragment a receiver had no room for must come again, so the packet that
    // carried it goes unacknowledged; the rest of it is deduplicated when it is resent.
    if (pending_acks_.size() >= max_pending_acks) settle_acks();
    PendingAck ack;
    ack.packet_id = header.packet_id;
    if (parsed_.fragment) ack.refused |= deliver_fragment(*parsed_.fragment, now, ack) == Acceptance::NoRoom;
    for (const auto& m : parsed_.messages) {
        auto& c = channels_[m.channel];
        // Only the unordered unreliable modes take messages without an id. Elsewhere such a
        // message is dropped without refusing the packet, so the packet can still be acknowledged.
        if (c.settings.mode != ChannelMode::UnorderedUnreliable && c.settings.mode != ChannelMode::UnorderedUnreliableWithAcks &&
            !m.id) {
            limited_log().debug("dropped a message without id on channel {}", m.channel);
            continue;
        }
        ack.refused |= offer(c, m.id, m.bytes) == Acceptance::NoRoom;
    }
    // Records whether the packet just read will be left unacknowledged.
    last_read_refused_ = ack.refused;
    pending_acks_.push_back(ack);
    std::uint64_t drops = 0;
    for (const auto& c : channels_) drops += c.assembler.dropped_partials();
    // Warnings are reviewed only when warnings_due_ is set, when the total of dropped partials
    // changed, or when a held-back warning has come due, not on every read.
    if (warnings_due_ || drops != drops_seen_ || now >= held_back_due_) {
        warnings_due_ = false;
        drops_seen_ = drops;
        held_back_due_ = std::numeric_limits<double>::infinity();
        for (auto& c : channels_) held_back_due_ = std::min(held_back_due_, note_warnings(c, now));
    }
    return header;
}

// Moves the channel's inbox out and leaves it empty; an unknown channel gives an empty list.
std::vector<std::vector<std::uint8_t>> PacketEndpoint::take_received(ChannelId channel) {
    if (channel >= channels_.size()) return {};
    return std::exchange(channels_[channel].inbox, {});
}

// The caller's previous batch goes to spares_, then the emptied vector swaps with the inbox, so
// each side keeps an allocation. For an unknown channel, out is only emptied.
void PacketEndpoint::take_received(ChannelId channel, std::vector<std::vector<std::uint8_t>>& out) {
    recycle(out);
    if (channel < channels_.size()) std::swap(out, channels_[channel].inbox);
}

// Keeps at most max_spares buffers, each with a capacity from 1 to max_spare_capacity bytes; all
// others are freed when used is cleared.
void PacketEndpoint::recycle(std::vector<std::vector<std::uint8_t>>& used) {
    for (auto& bytes : used)
        if (spares_.size() < max_spares && bytes.capacity() > 0 && bytes.capacity() <= max_spare_capacity)
            spares_.push_back(std::move(bytes));
    used.clear();
}

}  // namespace engine::net
