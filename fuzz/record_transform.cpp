/*
 * Round-trips arbitrary bytes through the Transform record reader and writer.
 */
#include "record_fuzz.hpp"

RECORD_FUZZ_TARGET(engine::Transform)
