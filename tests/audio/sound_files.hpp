/*
 * Helpers for audio tests. data_dir finds the data folder next to this header, and write_tone_wav
 * writes a minimal WAV file holding a 440 Hz sine of any length.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace audio_test {

inline std::filesystem::path data_dir() {
    return std::filesystem::path(__FILE__).parent_path() / "data";
}

// A mono 16-bit PCM tone, so tests need no encoder and control the length exactly.
inline void write_tone_wav(const std::filesystem::path& path, double seconds, int rate = 22050) {
    // Truncates toward zero: 0.1 s at 22050 Hz gives 2205 samples.
    const auto samples = static_cast<std::uint32_t>(seconds * rate);
    std::vector<std::int16_t> pcm(samples);
    for (std::uint32_t i = 0; i < samples; ++i) {
        pcm[i] = static_cast<std::int16_t>(12000 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / rate));
    }
    const std::uint32_t data_bytes = samples * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size counts what follows this field: 36 header bytes plus the samples.
    u32(36 + data_bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(static_cast<std::uint32_t>(rate));
    // Byte rate, then block align: two bytes per mono 16-bit frame.
    u32(static_cast<std::uint32_t>(rate) * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(data_bytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), data_bytes);
}

}  // namespace audio_test
