#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <type_traits>

#include "velkor_core/records.hpp"

namespace record_fuzz {

inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "record fuzz check failed: %s\n", what);
        std::abort();
    }
}

// Reads one record from arbitrary bytes. Whatever reads must write, and what that
// writes must read back to the same record. Floats may hold NaN, which never equals
// itself, so records are compared through their re-encoded bytes; the score map has
// no floats but no fixed entry order either, so it is compared by value.
template <class T>
int check_record(const std::uint8_t* data, std::size_t size) {
    using velkor_core::records::Bytes;
    using velkor_core::records::Reader;
    using velkor_core::records::Record;

    Reader in(std::span<const std::uint8_t>(data, size));
    auto first = Record<T>::read(in);
    require(in.position() <= size, "cursor past the input");
    if (!first.ok()) {
        require(!first.error().message().empty(), "error without a message");
        return 0;
    }

    Bytes once;
    require(Record<T>::write(*first, once).ok(), "write of a decoded record");
    Reader again(once);
    auto second = Record<T>::read(again);
    require(second.ok(), "re-read of a written record");
    require(again.remaining() == 0, "re-read left bytes behind");

    Bytes twice;
    require(Record<T>::write(*second, twice).ok(), "second write");
    if constexpr (std::is_same_v<T, velkor_core::league::ScoreBoard>) {
        require(*first == *second, "score board changed through a round trip");
        require(once.size() == twice.size(), "score board size changed through a round trip");
    } else {
        require(once == twice, "record bytes changed through a round trip");
    }
    return 0;
}

}  // namespace record_fuzz

#define RECORD_FUZZ_TARGET(Type)                                                      \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
        return record_fuzz::check_record<Type>(data, size);                           \
    }
