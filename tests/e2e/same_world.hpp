#pragma once

// The client's world against the server's, for tests that end with a clean link and a
// quiet server: by then the client must hold exactly what the server holds.

#include "e2e/session.hpp"
#include "velkor_core/league.hpp"

namespace velkor::test {

// Every server entity has one live counterpart, paired both ways, with every component
// as the server holds it (a parent link names the parent's counterpart); the client
// holds no other replicated entity and no other pairing. Both ways for components too:
// a counterpart holds no component the server could send but does not hold, save a
// companion that inserting another added with its default and that the server has not
// removed since.
void expect_same_world(Session& s);

// The scoreboard holds `score` and, in the assembled client, the score line shows it.
void expect_score(Session& s, const velkor_core::league::ScoreBoard& score);

}  // namespace velkor::test
