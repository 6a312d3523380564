#pragma once

// The entity-component-system core in one include.
#include "engine/ecs/app.hpp"
#include "engine/ecs/asset.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/component.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/ecs/event.hpp"
#include "engine/ecs/hierarchy.hpp"
#include "engine/ecs/log.hpp"
#include "engine/ecs/query.hpp"
#include "engine/ecs/schedule.hpp"
#include "engine/ecs/system.hpp"
#include "engine/ecs/time.hpp"
#include "engine/ecs/timer.hpp"
#include "engine/ecs/transform.hpp"
#include "engine/ecs/world.hpp"
