#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace engine::input {

enum class ActionKind : std::uint8_t { Button, Axis, DualAxis, TripleAxis };

// An action set is an enum whose values are 0..count-1. It describes itself by
// specialising ActionTraits:
//
//   template <> struct engine::input::ActionTraits<MyAction> {
//       static constexpr std::size_t count = 3;
//       static constexpr ActionKind kind(MyAction a);
//       static constexpr std::string_view name(MyAction a);
//   };
template <class A>
struct ActionTraits;

template <class A>
concept ActionSet = std::is_enum_v<A> && requires(A a) {
    { ActionTraits<A>::count } -> std::convertible_to<std::size_t>;
    { ActionTraits<A>::kind(a) } -> std::same_as<ActionKind>;
    { ActionTraits<A>::name(a) } -> std::convertible_to<std::string_view>;
};

template <ActionSet A>
constexpr std::size_t action_count() {
    return ActionTraits<A>::count;
}

template <ActionSet A>
constexpr std::size_t action_index(A a) {
    return static_cast<std::size_t>(a);
}

template <ActionSet A>
constexpr std::optional<A> action_from_index(std::size_t index) {
    if (index >= ActionTraits<A>::count) return std::nullopt;
    return static_cast<A>(index);
}

template <ActionSet A>
constexpr ActionKind action_kind(A a) {
    return ActionTraits<A>::kind(a);
}

template <ActionSet A>
constexpr std::string_view action_name(A a) {
    return ActionTraits<A>::name(a);
}

// "[First, Second]": the names between brackets, separated by ", ".
std::string bracketed_list(std::span<const std::string_view> names);

template <ActionSet A>
std::string actions_text(std::span<const A> actions) {
    std::vector<std::string_view> names;
    names.reserve(actions.size());
    for (A a : actions) names.push_back(action_name(a));
    return bracketed_list(names);
}

}  // namespace engine::input
