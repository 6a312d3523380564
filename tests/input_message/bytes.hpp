/*
 * Helpers for the input-message tests: hex text to bytes and back, and thin wrappers over the
 * engine's writers and readers for ActionState and InputMessage on PlayerNetAction. encode marks a
 * failed write as a non-fatal test failure and still returns whatever was written; the decode
 * functions hand back the Decoded result so a test can check either the value or the error.
 */
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/net/input_message.hpp"
#include "velkor_core/systems/input.hpp"

namespace input_message_test {

using velkor_core::systems::input::PlayerNetAction;
using State = engine::input::ActionState<PlayerNetAction>;
using Message = engine::net::InputMessage<PlayerNetAction>;

// "03 00 FB 2C 01" -> bytes; spaces are ignored.
inline std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    // Digits are taken in pairs, so an odd last digit is dropped; a non-hex character makes
    // std::stoul throw.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out += ' ';
        // High nibble first, uppercase, single spaces between bytes: the same form hex() reads.
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline std::vector<std::uint8_t> encode(const State& state) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(engine::net::write_action_state(state, out));
    return out;
}

inline std::vector<std::uint8_t> encode(const Message& message) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(engine::net::write_input_message(message, out));
    return out;
}

inline engine::net::codec::Decoded<State> decode_state(const std::vector<std::uint8_t>& bytes) {
    engine::net::codec::Reader r(bytes);
    return engine::net::read_action_state<PlayerNetAction>(r);
}

inline engine::net::codec::Decoded<Message> decode_message(const std::vector<std::uint8_t>& bytes) {
    engine::net::codec::Reader r(bytes);
    return engine::net::read_input_message<PlayerNetAction>(r);
}

}  // namespace input_message_test
