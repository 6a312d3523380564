#pragma once

namespace engine::ecs {

// Declares the companions of a component. A component type lists them with
//   using required = engine::ecs::Requires<A, B>;
// Inserting the component adds each missing companion with its default value,
// recursively and in the declared order; companions already present keep their value.
template <class... Ts>
struct Requires {};

template <class T>
concept HasRequired = requires { typename T::required; };

}  // namespace engine::ecs
