/*
 * Test helper that turns hex text into bytes, two digits per byte with the first as the high
 * nibble. Any character that is not a hex digit is skipped, and a digit left over without a
 * partner throws.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// "00 FB 2C 01" -> bytes; spaces and commas are ignored.
inline std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    // Holds the first digit of the pending byte, or -1 while no digit is waiting.
    int high = -1;
    for (char c : text) {
        int nibble;
        if (c >= '0' && c <= '9') nibble = c - '0';
        else if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
        else continue;
        if (high < 0) {
            high = nibble;
        } else {
            // For example, "F" then "B" gives 15 << 4 | 11 = 0xFB.
            out.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits");
    return out;
}

}  // namespace test_support
