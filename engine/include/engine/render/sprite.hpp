#pragma once

#include <optional>

#include <glm/vec2.hpp>

#include "engine/ecs/asset.hpp"
#include "engine/ecs/component.hpp"
#include "engine/ecs/transform.hpp"
#include "engine/render/color.hpp"
#include "engine/render/image.hpp"
#include "engine/render/visibility.hpp"

namespace engine::render {

// An image drawn centred on its entity, at the image's pixel size in world units unless
// custom_size says otherwise, turned and scaled with the entity.
struct Sprite {
    ecs::Handle<Image> image;
    Color color = Color::linear(1.0f, 1.0f, 1.0f, 1.0f);
    bool flip_x = false, flip_y = false;
    std::optional<glm::vec2> custom_size;
    enum class Anchor { Center } anchor = Anchor::Center;

    using required = ecs::Requires<Transform, Visibility, InheritedVisibility, ViewVisibility>;

    static Sprite from_image(ecs::Handle<Image> image) {
        Sprite s;
        s.image = std::move(image);
        return s;
    }
};

}  // namespace engine::render
