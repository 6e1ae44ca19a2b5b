// SPDX-License-Identifier: Apache-2.0
// Encoded images edited byte by byte: files that claim another size than their data has, for
// the tests of refusals and decode limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace TestEnv {

// The CRC-32 of PNG chunks (and zlib).
inline std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    c ^= byte;
    for (int k = 0; k < 8; ++k)
      c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline void putBigEndian32(std::string &s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
}

// A PNG whose header claims w x h pixels, with a sound header checksum so that only the size
// lies; the data stays that of png.
inline std::string withPngSize(std::string png, std::uint32_t w, std::uint32_t h) {
  putBigEndian32(png, 16, w);
  putBigEndian32(png, 20, h);
  putBigEndian32(png, 29, crc32(std::string_view(png).substr(12, 17)));
  return png;
}

// A JPEG (baseline or progressive) whose frame header claims w x h pixels, its data untouched;
// empty when no frame header is found.
inline std::string withJpegSize(std::string jpg, std::uint16_t w, std::uint16_t h) {
  for (std::size_t at = 2; at + 9 < jpg.size();) {
    const auto marker = static_cast<unsigned char>(jpg[at + 1]);
    const std::size_t len = (std::size_t(static_cast<unsigned char>(jpg[at + 2])) << 8) |
                            static_cast<unsigned char>(jpg[at + 3]);
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      jpg[at + 5] = char(h >> 8);
      jpg[at + 6] = char(h & 0xFF);
      jpg[at + 7] = char(w >> 8);
      jpg[at + 8] = char(w & 0xFF);
      return jpg;
    }
    at += 2 + len;
  }
  return {};
}

} // namespace TestEnv
