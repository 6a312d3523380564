/*
 * Decides the fate of each outgoing datagram in the tests. stage() first describes the datagram by
 * parsing its plaintext into pieces, one per message or fragment, and reads the sequence, group
 * and last-action tick from replication messages. It then lets the first active rule that still
 * applies deliver, drop, hold or duplicate the datagram. Held datagrams stay in held_ until
 * release() moves the matching ones to released_. Rules are never erased: clear_rules() only moves
 * first_active_ past them, so a RuleId stays a valid index.
 */
#include "support/staging.hpp"

#include <algorithm>

namespace velkor::test {
namespace {

namespace net = engine::net;

// Reads `width` bytes starting at `at`, most significant first; there is no bounds check, so
// read_leading tests the size first.
std::uint64_t big_endian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = v << 8 | bytes[at + i];
    return v;
}

// The fields that lead a replication message, as the server writes them: an action
// message starts with its sequence number (u16) and group (u64); an update message with
// its group (u64), the last-action tick's presence byte and the tick (u16).
void read_leading(net::ChannelId channel, std::span<const std::uint8_t> bytes, StagedPiece& piece) {
    // The size checks (2+8 bytes for actions, 8+1 for updates, 2 more for the tick) leave fields
    // unset on a message too short to hold them.
    if (channel == net::channel::entity_actions && bytes.size() >= 10) {
        piece.sequence = static_cast<std::uint16_t>(big_endian(bytes, 0, 2));
        piece.group = big_endian(bytes, 2, 8);
    } else if (channel == net::channel::entity_updates && bytes.size() >= 9) {
        piece.group = big_endian(bytes, 0, 8);
        if (bytes[8] != 0 && bytes.size() >= 11) piece.last_action_tick = static_cast<std::uint16_t>(big_endian(bytes, 9, 2));
    }
}

}  // namespace

// The id is the rule's index in rules_, which only grows.
Staging::RuleId Staging::add(Rule rule) {
    rules_.push_back(ActiveRule{std::move(rule), {}});
    return rules_.size() - 1;
}

void Staging::clear_rules() { first_active_ = rules_.size(); }

// Matching datagrams go to released_ in the order they were held, not to stage()'s output; the
// return value is how many matched.
std::size_t Staging::release(const Match& match) {
    std::size_t n = 0;
    std::erase_if(held_, [&](Held& h) {
        if (!match(h.what)) return false;
        released_.push_back(std::move(h.datagram));
        ++n;
        return true;
    });
    return n;
}

StagedDatagram Staging::describe(net::netcode::PacketKind kind, std::span<const std::uint8_t> plaintext, double now) {
    StagedDatagram d;
    d.number = next_number_++;
    d.sent_at = now;
    d.kind = kind;
    // Every datagram gets a number, including non-payload ones and ones whose packet fails to
    // parse; those carry only the number, time and kind.
    if (kind != net::netcode::PacketKind::Payload || !net::read_packet(plaintext, net::channel_count, parsed_)) return d;
    d.packet_id = parsed_.header.packet_id;
    d.tick = parsed_.header.tick;

    // Only reliable messages can be resent, so only they are tracked. A (channel, message id,
    // fragment index) already seen marks a resend, with index 0 for a whole message.
    auto note_sent = [&](StagedPiece& piece, std::uint8_t index) {
        if (!piece.message_id || !net::is_reliable(net::default_channels[piece.channel].mode)) return;
        piece.resent = !sent_pieces_.emplace(piece.channel, *piece.message_id, index).second;
    };
    if (const auto& f = parsed_.fragment) {
        StagedPiece piece;
        piece.channel = f->channel;
        piece.message_id = f->message_id;
        piece.fragment_index = f->index;
        piece.fragment_count = f->count;
        // Only fragment 0 holds the leading fields, so they are kept per channel and message id
        // for the later fragments; a later fragment seen before fragment 0 copies an empty entry.
        auto& first = first_fragments_[{f->channel, f->message_id}];
        if (f->index == 0) {
            read_leading(f->channel, f->bytes, piece);
            first = piece;
        } else {
            piece.group = first.group;
            piece.sequence = first.sequence;
            piece.last_action_tick = first.last_action_tick;
        }
        note_sent(piece, f->index);
        d.pieces.push_back(piece);
    }
    for (const auto& m : parsed_.messages) {
        StagedPiece piece;
        piece.channel = m.channel;
        piece.message_id = m.id;
        read_leading(m.channel, m.bytes, piece);
        note_sent(piece, 0);
        d.pieces.push_back(piece);
    }
    return d;
}

void Staging::stage(Datagram datagram, net::netcode::PacketKind kind, std::span<const std::uint8_t> plaintext,
                    double now, std::vector<Datagram>& out) {
    StagedDatagram what = describe(kind, plaintext, now);
    Fate fate = Fate::Deliver;
    // Rules are tried in the order they were added. A rule that has already decided `times`
    // datagrams, or whose `until` has passed, is skipped; the first that matches records the
    // datagram and decides alone.
    for (std::size_t i = first_active_; i < rules_.size(); ++i) {
        auto& r = rules_[i];
        if (static_cast<int>(r.decided.size()) >= r.rule.times || now >= r.rule.until || !r.rule.match(what)) continue;
        r.decided.push_back(what);
        fate = r.rule.fate;
        break;
    }
    switch (fate) {
        case Fate::Deliver: out.push_back(std::move(datagram)); break;
        case Fate::Drop: break;
        case Fate::Hold: held_.push_back(Held{std::move(what), std::move(datagram)}); break;
        // A copy goes out first and the moved original right after, so both land in out back to
        // back.
        case Fate::Duplicate:
            out.push_back(datagram);
            out.push_back(std::move(datagram));
            break;
    }
}

}  // namespace velkor::test
