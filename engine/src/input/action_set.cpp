#include "engine/input/action_set.hpp"

namespace engine::input {

// Joins names as "[a, b]"; an empty span gives "[]".
std::string bracketed_list(std::span<const std::string_view> names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) out += ", ";
        out += names[i];
    }
    out += ']';
    return out;
}

}  // namespace engine::input
