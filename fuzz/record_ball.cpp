/*
 * Round-trips arbitrary bytes through the Ball record reader and writer.
 */
#include "record_fuzz.hpp"

RECORD_FUZZ_TARGET(velkor_core::league::Ball)
