#include "velkor_core/league.hpp"

#include <string>

namespace velkor_core::league {

std::string ScoreBoard::score_text() const {
    auto score_of = [this](Faction f) -> std::uint64_t {
        auto it = scores.find(f);
        return it == scores.end() ? 0 : it->second;
    };
    return std::to_string(score_of(Faction::Red)) + "  :  " + std::to_string(score_of(Faction::Blue));
}

}  // namespace velkor_core::league
