// The action-state record arrives from the server inside replication and input
// messages. Whatever it reads must write back to bytes that read the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/net/input_message.hpp"
#include "velkor_core/systems/input.hpp"

using velkor_core::systems::input::PlayerNetAction;

namespace {

std::vector<std::uint8_t> write(const engine::input::ActionState<PlayerNetAction>& state) {
    std::vector<std::uint8_t> out;
    if (!engine::net::write_action_state(state, out)) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    engine::net::codec::Reader reader({data, size});
    auto state = engine::net::read_action_state<PlayerNetAction>(reader);
    if (!state) return 0;
    if (reader.position() > size) std::abort();

    // Compare bytes, not values: NaN payloads make value equality useless here.
    const auto once = write(*state);
    engine::net::codec::Reader again(once);
    auto reread = engine::net::read_action_state<PlayerNetAction>(again);
    if (!reread || again.remaining() != 0) std::abort();
    if (write(*reread) != once) std::abort();

    // Whatever came off the wire must survive the layer's own operations.
    auto& s = *reread;
    s.tick();
    s.enter_fixed_view();
    s.set_axis_pair(PlayerNetAction::AimWeapons, {30.0f, -30.0f});
    s.leave_fixed_view();
    (void)s.just_pressed(PlayerNetAction::FirePrimary);
    (void)engine::net::diff_states(&*state, &s);
    return 0;
}
