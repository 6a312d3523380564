#pragma once

#include <sodium.h>

namespace engine::net {

// libsodium wants one initialisation before first use; calling this is cheap after that.
inline void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

}  // namespace engine::net
