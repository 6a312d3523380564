#pragma once

#include <cstdint>
#include <string_view>

namespace engine::ecs {

namespace detail {
inline std::uint32_t next_type_id() {
    static std::uint32_t counter = 0;
    return counter++;
}
}  // namespace detail

// A dense number per C++ type, stable for the process's life; indexes storages and resources.
template <class T>
std::uint32_t type_id() {
    static const std::uint32_t id = detail::next_type_id();
    return id;
}

// The type's name as the compiler spells it, for log lines and errors.
template <class T>
constexpr std::string_view type_name() {
    std::string_view p = __PRETTY_FUNCTION__;
    auto start = p.find("T = ") + 4;
    auto end = p.find_first_of(";]", start);
    return p.substr(start, end - start);
}

}  // namespace engine::ecs
