#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <variant>

#include "engine/ecs/component.hpp"
#include "engine/ecs/transform.hpp"
#include "velkor_core/entities.hpp"

namespace velkor_core::league {

using entities::Faction;

// One element of the arena: a goal, a rectangle or a circle.
struct Arena {
    using required = engine::ecs::Requires<engine::Transform>;

    struct Goal {
        float width = 0.0f;
        float height = 0.0f;
        Faction faction = Faction::Red;
        friend bool operator==(const Goal&, const Goal&) = default;
    };
    struct Rectangle {
        float width = 0.0f;
        float height = 0.0f;
        friend bool operator==(const Rectangle&, const Rectangle&) = default;
    };
    struct Circle {
        float radius = 0.0f;
        friend bool operator==(const Circle&, const Circle&) = default;
    };

    std::variant<Goal, Rectangle, Circle> element{Goal{}};

    friend bool operator==(const Arena&, const Arena&) = default;
};

struct Ball {
    using required = engine::ecs::Requires<engine::Transform>;

    float scalar = 0.0f;
    friend bool operator==(const Ball&, const Ball&) = default;
};

// Not replicated: a ball that has just scored.
struct BallScored {};

// A score per faction, where a faction may have none: a map whose keys are the three
// factions, kept as an array so that holding, comparing and reading a scoreboard never
// allocates. Iteration visits the factions that have a score, in faction order.
class FactionScores {
public:
    using value_type = std::pair<Faction, std::uint64_t>;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = FactionScores::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;

        const_iterator() = default;
        value_type operator*() const { return {static_cast<Faction>(slot_), scores_->score_[slot_]}; }
        const_iterator& operator++() {
            ++slot_;
            skip_absent();
            return *this;
        }
        const_iterator operator++(int) {
            auto before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.slot_ == b.slot_; }

    private:
        friend class FactionScores;
        const_iterator(const FactionScores* scores, std::size_t slot) : scores_(scores), slot_(slot) { skip_absent(); }
        void skip_absent() {
            while (slot_ < slots && !scores_->has(slot_)) ++slot_;
        }

        const FactionScores* scores_ = nullptr;
        std::size_t slot_ = slots;
    };

    FactionScores() = default;
    // Entries in order; a faction listed twice keeps its later score.
    FactionScores(std::initializer_list<value_type> entries) {
        for (const auto& [faction, score] : entries) insert_or_assign(faction, score);
    }

    std::size_t size() const { return static_cast<std::size_t>(std::popcount(present_)); }
    bool empty() const { return present_ == 0; }
    bool contains(Faction f) const { return has(slot(f)); }
    // The faction's score, or `fallback` when it has none.
    std::uint64_t score_or(Faction f, std::uint64_t fallback) const { return contains(f) ? score_[slot(f)] : fallback; }

    void insert_or_assign(Faction f, std::uint64_t score) {
        present_ |= bit(slot(f));
        score_[slot(f)] = score;
    }
    // Like a map's: a faction without a score gets 0 first.
    std::uint64_t& operator[](Faction f) {
        if (!contains(f)) insert_or_assign(f, 0);
        return score_[slot(f)];
    }
    bool erase(Faction f) {
        if (!contains(f)) return false;
        present_ &= static_cast<std::uint8_t>(~bit(slot(f)));
        score_[slot(f)] = 0;
        return true;
    }
    void clear() { *this = FactionScores{}; }

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, slots); }

    // A faction without a score always holds 0, so equal maps are equal members.
    friend bool operator==(const FactionScores&, const FactionScores&) = default;

private:
    static constexpr std::size_t slots = entities::faction_count;
    static std::size_t slot(Faction f) { return static_cast<std::size_t>(f); }
    static std::uint8_t bit(std::size_t slot) { return static_cast<std::uint8_t>(1u << slot); }
    bool has(std::size_t slot) const { return (present_ & bit(slot)) != 0; }

    std::array<std::uint64_t, slots> score_{};
    std::uint8_t present_ = 0;
};

struct ScoreBoard {
    FactionScores scores;

    // "<red>  :  <blue>", a missing score counting as 0; Brown is never shown.
    std::string score_text() const;

    friend bool operator==(const ScoreBoard&, const ScoreBoard&) = default;
};

}  // namespace velkor_core::league
