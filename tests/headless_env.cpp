// Linked into every test program: headless SDL drivers and the source tree's assets,
// unless the environment already says otherwise.
#include <cstdlib>

namespace {

struct HeadlessEnvironment {
    HeadlessEnvironment() {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("VELKOR_ASSETS", VELKOR_TEST_ASSETS, 0);
    }
};

const HeadlessEnvironment headless_environment;

}  // namespace
