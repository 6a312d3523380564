#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ecs/app.hpp"
#include "engine/ecs/log.hpp"
#include "engine/ecs/type_id.hpp"
#include "engine/ecs/world.hpp"

namespace engine::ecs {

namespace detail {
inline std::uint64_t next_asset_id() {
    static std::uint64_t next = 1;
    return next++;
}
}  // namespace detail

// Names an asset of type T. A strong handle shares ownership of the asset; a weak one
// (from weak()) only refers to it.
template <class T>
class Handle {
public:
    Handle() = default;
    static Handle make_strong(std::uint64_t id) {
        Handle h;
        h.id_ = id;
        h.owner_ = std::make_shared<std::uint64_t>(id);
        return h;
    }
    std::uint64_t id() const { return id_; }
    bool is_strong() const { return owner_ != nullptr; }
    bool is_valid() const { return id_ != 0; }
    Handle weak() const {
        Handle h;
        h.id_ = id_;
        return h;
    }
    long strong_count() const { return owner_ ? owner_.use_count() : 0; }
    friend bool operator==(const Handle& a, const Handle& b) { return a.id_ == b.id_; }

private:
    std::uint64_t id_ = 0;
    std::shared_ptr<std::uint64_t> owner_;
};

// The collection of loaded or made assets of one type (a resource).
template <class T>
class Assets {
public:
    Handle<T> add(T asset) {
        auto h = Handle<T>::make_strong(detail::next_asset_id());
        items_.insert_or_assign(h.id(), std::move(asset));
        ++version_;
        return h;
    }
    void insert(const Handle<T>& h, T asset) {
        items_.insert_or_assign(h.id(), std::move(asset));
        ++version_;
    }
    const T* get(const Handle<T>& h) const {
        auto it = items_.find(h.id());
        return it == items_.end() ? nullptr : &it->second;
    }
    T* get_mut(const Handle<T>& h) {
        auto it = items_.find(h.id());
        if (it == items_.end()) return nullptr;
        ++version_;
        return &it->second;
    }
    bool contains(const Handle<T>& h) const { return items_.count(h.id()) != 0; }
    std::size_t len() const { return items_.size(); }
    // Grows whenever an asset is added or handed out for writing ("marked changed").
    std::uint64_t version() const { return version_; }

private:
    std::unordered_map<std::uint64_t, T> items_;
    std::uint64_t version_ = 0;
};

// Loads assets by path relative to the asset folder, with loaders that layers register
// per asset type. Loading is synchronous; a failed load is logged and leaves the handle
// pointing at nothing, which drawing code treats as "not loaded yet".
class AssetServer {
public:
    using Loader = std::function<std::optional<std::any>(const std::filesystem::path&, const std::any& settings)>;

    AssetServer(World* world, std::filesystem::path root) : world_(world), root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }
    // Loads so far that gave an asset, and that found a file but could not read it (or had
    // no loader for it); without an asset folder neither counts.
    std::size_t loaded() const { return loaded_; }
    std::size_t failed() const { return failed_; }

    template <class T>
    void register_loader(std::function<std::optional<T>(const std::filesystem::path&, const std::any& settings)> load) {
        loaders_[type_id<T>()] = [load = std::move(load)](const std::filesystem::path& p,
                                                          const std::any& s) -> std::optional<std::any> {
            auto r = load(p, s);
            if (!r) return std::nullopt;
            return std::any(std::make_shared<T>(std::move(*r)));
        };
    }

    template <class T>
    Handle<T> load(const std::string& path, std::any settings = {}) {
        auto h = Handle<T>::make_strong(detail::next_asset_id());
        // Without an asset folder (reported once when it was looked for) every load
        // quietly gives a handle to nothing.
        if (root_.empty()) return h;
        auto it = loaders_.find(type_id<T>());
        if (it == loaders_.end()) {
            log::get("engine::asset")->error("no loader for asset '{}'", path);
            ++failed_;
            return h;
        }
        auto full = root_ / path;
        auto loaded = it->second(full, settings);
        if (!loaded) {
            log::get("engine::asset")->error("failed to load asset '{}'", full.string());
            ++failed_;
            return h;
        }
        auto ptr = std::any_cast<std::shared_ptr<T>>(*loaded);
        world_->init_resource<Assets<T>>().insert(h, std::move(*ptr));
        ++loaded_;
        return h;
    }

private:
    World* world_;
    std::filesystem::path root_;
    std::unordered_map<std::uint32_t, Loader> loaders_;
    std::size_t loaded_ = 0, failed_ = 0;
};

// Where an asset folder was looked for, in order, and the first that is a folder.
struct AssetRootSearch {
    std::optional<std::filesystem::path> found;
    std::vector<std::filesystem::path> tried;
    bool env_missing = false;  // the environment named a place that is not a folder
};

// Looks, in this order, in `env` (the VELKOR_ASSETS setting, skipped when null or empty),
// in "assets" beside the executable, and in the source tree's assets folder.
AssetRootSearch find_asset_root(const char* env, const std::filesystem::path& executable_dir,
                                const std::filesystem::path& source_assets);

// The asset folder for this run: $VELKOR_ASSETS, else the "assets" folder beside the
// executable (the build links it there), else the source tree's. Empty when none exists;
// that is logged once, naming the places tried, and loads then give handles to nothing.
std::filesystem::path default_asset_root();

}  // namespace engine::ecs

namespace engine::ecs {

// Puts the AssetServer resource in the world, rooted at the asset folder.
struct AssetPlugin : Plugin {
    std::filesystem::path root = default_asset_root();
    void build(App& app) override { app.world().insert_resource(AssetServer(&app.world(), root)); }
};

}  // namespace engine::ecs
