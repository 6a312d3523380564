#pragma once

// One side of the packet layer: turns queued messages into packets and packets into
// delivered messages, with acknowledgements, resends and reassembly. The same code
// serves the client and, in tests, the server.

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "engine/ecs/result.hpp"
#include "engine/net/acks.hpp"
#include "engine/net/channels.hpp"
#include "engine/net/fragments.hpp"
#include "engine/net/packet.hpp"

namespace engine::net {

class PacketEndpoint {
public:
    PacketEndpoint();

    // A warning that a peer can cause on every packet is logged at once, then as a count
    // of what happened since at most once per this many seconds.
    static constexpr double repeated_warning_period = 10.0;

    Status<QueueError> queue(ChannelId channel, std::vector<std::uint8_t> message);

    // Packs everything due into packets of at most 1200 bytes, each stamped with `tick`.
    // `out` is cleared first.
    void write_packets(double now, std::uint16_t tick, double resend_delay, std::vector<std::vector<std::uint8_t>>& out);

    // Asked before a reliable message of `channel` is first taken: false leaves the packet
    // that carried it unacknowledged, so the sender sends it again later.
    using Admission = std::function<bool(std::span<const std::uint8_t> message)>;
    void set_admission(ChannelId channel, Admission admission);

    // Reads one packet and delivers its messages; a malformed packet changes nothing.
    // Whether the packet is acknowledged is settled when the next packets are written,
    // so that the consumers of its messages can still `refuse` it. It goes
    // unacknowledged, to be sent again, when a reliable message or fragment in it was not
    // taken (no room, or a fragment inconsistent with those stored), or when its fragment
    // of a message on the channel with acknowledgements did not complete that message by
    // then. Each reason is logged on a line of its own.
    Result<PacketHeader, PacketError> read(std::span<const std::uint8_t> packet, double now);

    // Whether the packet last read carried a reliable message or fragment that found no
    // room: then not everything it brought is here, and it comes again.
    bool last_read_refused() const { return last_read_refused_; }

    // Leaves a packet read since the last `write_packets` unacknowledged: a message in it
    // could not be taken yet. Its reliable messages come again (and are deduplicated),
    // the senders of its other messages learn that they did not arrive.
    void refuse(std::uint16_t packet_id);

    // Messages delivered on `channel`, oldest first. Taking them empties the inbox.
    std::vector<std::vector<std::uint8_t>> take_received(ChannelId channel);
    // The same for a caller that takes messages packet by packet: the messages already in
    // `out` are handed back first (see `recycle`), then `out` holds the new ones.
    void take_received(ChannelId channel, std::vector<std::vector<std::uint8_t>>& out);
    // Hands message buffers back, so that later messages are copied into their room
    // instead of new buffers. `used` is left empty.
    void recycle(std::vector<std::vector<std::uint8_t>>& used);
    std::size_t unacked(ChannelId channel) const { return channels_[channel].sender.unacked(); }
    // Pieces (whole messages or fragments) of `channel` sent again for want of an
    // acknowledgement, since the start.
    std::uint64_t resent(ChannelId channel) const { return channels_[channel].sender.resent(); }
    // The id that the next message queued on `channel` gets.
    std::uint16_t next_message_id(ChannelId channel) const { return channels_[channel].sender.next_id(); }
    // Messages of the channel with acknowledgements that the peer acknowledged since the
    // last call.
    std::vector<std::uint16_t> take_acknowledged(ChannelId channel) { return channels_[channel].sender.take_acknowledged(); }

private:
    // A condition that can repeat on every packet is logged once, then as a count at most
    // every `repeated_warning_period`.
    struct RepeatedWarning {
        std::uint64_t count = 0;
        std::uint64_t logged = 0;
        double next_log = 0;
        // `n` more happened now (none: only logs what was held back, once it is due).
        // Returns whether a count is still held back, to be logged once it is due.
        template <class Log>
        bool note(double now, std::uint64_t n, Log&& log);
    };
    // Why a message or fragment was not taken. On a reliable channel its packet goes
    // unacknowledged, so it comes again; elsewhere only an inconsistent fragment is not
    // taken, and it is simply dropped.
    enum class Refusal { NoReassemblyRoom, InconsistentFragment, NotAdmitted, OrderedBufferFull };
    static constexpr std::size_t refusal_count = 4;
    struct Channel {
        ChannelSettings settings;
        ChannelSender sender;
        ChannelReceiver receiver;
        FragmentAssembler assembler;
        std::vector<std::vector<std::uint8_t>> inbox;
        Admission admission;
        // Counted during one `read`, so that what one packet causes is noted at once.
        std::array<std::uint64_t, refusal_count> refused_in_read{};
        std::array<RepeatedWarning, refusal_count> refusals{};
        std::array<RepeatedWarning, drop_cause_count> drops{};
        // The assembler's drop counts already noted in `drops`.
        std::array<std::uint64_t, drop_cause_count> drops_noted{};
    };
    // A packet read whose acknowledgement is not settled yet.
    struct PendingAck {
        std::uint16_t packet_id = 0;
        bool refused = false;
        // Its fragment's message on the channel with acknowledgements, while incomplete.
        std::optional<std::uint16_t> awaits;
    };
    Acceptance offer(Channel& c, std::optional<std::uint16_t> id, std::span<const std::uint8_t> bytes);
    Acceptance deliver_fragment(const FragmentPiece& piece, double now, PendingAck& ack);
    void count_refusal(Channel& c, Refusal why) {
        ++c.refused_in_read[static_cast<std::size_t>(why)];
        warnings_due_ = true;
    }
    // Notes what the packet just read caused on `c` (refusals, and partial messages
    // dropped), and logs what was held back once it is due, even if nothing new came;
    // returns when a count still held back is due (infinity: none).
    static double note_warnings(Channel& c, double now);
    void settle_acks();
    std::vector<std::uint8_t> start_packet(PacketType type, std::uint16_t tick);

    std::vector<Channel> channels_;
    std::uint16_t next_packet_id_ = 0;
    ReceivedPackets received_;
    std::vector<PendingAck> pending_acks_;
    SentPackets sent_;
    ParsedPacket parsed_;
    std::vector<OutgoingPiece> pieces_;
    std::vector<std::uint8_t> reassembled_;
    std::vector<std::vector<std::uint8_t>> spares_;  // message buffers to reuse
    bool last_read_refused_ = false;
    // Most reads have nothing to log: the warnings are looked at only when something was
    // refused or dropped, or a count held back is due.
    bool warnings_due_ = false;
    double held_back_due_ = std::numeric_limits<double>::infinity();
    std::uint64_t drops_seen_ = 0;
    std::vector<std::uint16_t> given_up_;  // scratch
};

}  // namespace engine::net
