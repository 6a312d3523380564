/*
 * Chooses the folder that assets load from. find_asset_root tries, in order, the VELKOR_ASSETS
 * variable, an assets folder beside the executable and a build-time source path, and it keeps the
 * first that is a folder along with every path it tried. default_asset_root gathers those inputs,
 * logs once per run when nothing was found or the variable named no folder, and returns an empty
 * path when nothing was found.
 */
#include "engine/ecs/asset.hpp"

#include <atomic>
#include <cstdlib>
#include <string>

namespace engine::ecs {
namespace {

bool is_folder(const std::filesystem::path& p) {
    std::error_code ec;
    return !p.empty() && std::filesystem::is_directory(p, ec);
}

std::filesystem::path executable_dir() {
    std::error_code ec;
    // Reads the Linux /proc link to the running binary. Any error yields an empty path, so the
    // beside-the-executable candidate is skipped.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : exe.parent_path();
}

}  // namespace

AssetRootSearch find_asset_root(const char* env, const std::filesystem::path& executable_dir,
                                const std::filesystem::path& source_assets) {
    AssetRootSearch search;
    auto consider = [&](std::filesystem::path p) {
        // Once a folder is found, later candidates are neither tried nor listed.
        if (p.empty() || search.found) return;
        search.tried.push_back(p);
        if (is_folder(p)) search.found = std::move(p);
    };
    if (env && *env) {
        consider(env);
        // True when the variable was set but did not name a folder, even if a later candidate then
        // succeeds.
        search.env_missing = !search.found;
    }
    if (!executable_dir.empty()) consider(executable_dir / "assets");
    consider(source_assets);
    return search;
}

std::filesystem::path default_asset_root() {
#ifdef VELKOR_SOURCE_ASSETS
    const std::filesystem::path source_assets = VELKOR_SOURCE_ASSETS;
#else
    const std::filesystem::path source_assets;
#endif
    const char* env = std::getenv("VELKOR_ASSETS");
    AssetRootSearch search = find_asset_root(env, executable_dir(), source_assets);

    // Said once per run, however many asset servers look.
    static std::atomic<bool> reported{false};
    if (!search.found || search.env_missing) {
        // exchange lets only the first caller, on any thread, write the message.
        if (!reported.exchange(true)) {
            std::string places;
            for (const auto& p : search.tried) places += (places.empty() ? "" : ", ") + p.string();
            if (!search.found)
                log::get("engine::asset")
                    ->error("no asset folder found (looked in: {}); running without images, fonts and sounds. "
                            "Set VELKOR_ASSETS to the folder that holds them.",
                            places.empty() ? std::string("nowhere") : places);
            else
                log::get("engine::asset")
                    ->warn("VELKOR_ASSETS is set to {}, which is not a folder; using {}", env,
                           search.found->string());
        }
    }
    return search.found.value_or(std::filesystem::path{});
}

}  // namespace engine::ecs
