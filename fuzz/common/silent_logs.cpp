// Linked into every fuzz target. The layers log what a peer's bytes make them do (a
// connection request per datagram, a dropped message per bad input); at fuzzing speed
// those lines would cost most of the run's time and bury the fuzzer's own report.

#include "engine/ecs/log.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::log::set_level(spdlog::level::off);
    return 0;
}
