// Input messages relayed by the server for other players. Reading must never crash
// or over-allocate, and what it reads must write back to bytes that read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/net/input_message.hpp"
#include "velkor_core/systems/input.hpp"

using velkor_core::systems::input::PlayerNetAction;
using Message = engine::net::InputMessage<PlayerNetAction>;

namespace {

std::vector<std::uint8_t> write(const Message& message) {
    std::vector<std::uint8_t> out;
    if (!engine::net::write_input_message(message, out)) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    engine::net::codec::Reader reader({data, size});
    auto message = engine::net::read_input_message<PlayerNetAction>(reader);
    if (!message) return 0;

    const auto once = write(*message);
    engine::net::codec::Reader again(once);
    auto reread = engine::net::read_input_message<PlayerNetAction>(again);
    if (!reread || again.remaining() != 0) std::abort();
    if (write(*reread) != once) std::abort();

    // Feed the start states through a buffer, leaving gaps now and then, and prepare
    // messages from it as the sending side does every fixed step.
    engine::net::InputBuffer<engine::input::ActionState<PlayerNetAction>> buffer;
    std::uint16_t tick = message->end_tick;
    for (const auto& input : message->inputs) {
        buffer.set(tick, input.start_state);
        tick = static_cast<std::uint16_t>(tick + input.diffs.size() % 7);
        auto prepared = engine::net::prepare_target_input(buffer, tick, 4, input.target);
        if (prepared) (void)write(Message{std::nullopt, tick, {std::move(*prepared)}});
    }
    return 0;
}
