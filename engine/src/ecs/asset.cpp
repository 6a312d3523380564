#include "engine/ecs/asset.hpp"

#include <cstdlib>

namespace engine::ecs {

std::filesystem::path default_asset_root() {
    if (const char* env = std::getenv("VELKOR_ASSETS"); env && *env) return env;
    std::error_code ec;
    if (std::filesystem::is_directory("assets", ec)) return "assets";
#ifdef VELKOR_SOURCE_ASSETS
    return VELKOR_SOURCE_ASSETS;
#else
    return "assets";
#endif
}

}  // namespace engine::ecs
