/*
 * Builds the scoreboard's display text: for example, Red 3 and no Blue score give "3  :  0".
 */
#include "velkor_core/league.hpp"

#include <string>

namespace velkor_core::league {

std::string ScoreBoard::score_text() const {
    return std::to_string(scores.score_or(Faction::Red, 0)) + "  :  " + std::to_string(scores.score_or(Faction::Blue, 0));
}

}  // namespace velkor_core::league
