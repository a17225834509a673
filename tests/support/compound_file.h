#pragma once

/// Compound files, as Office saves a document with a password, for tests that need one.

#include <cstdint>
#include <string>
#include <vector>

namespace support {

/// A compound file of one sector of allocation table and one of directory, which names `streams`.
inline std::string compound_file(const std::vector<std::string>& streams) {
  const auto u16 = [](std::string& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>(value >> 8);
  };
  const auto u32 = [&](std::string& out, std::size_t at, std::uint32_t value) {
    u16(out, at, value & 0xFFFF);
    u16(out, at + 2, value >> 16);
  };
  std::string header(512, '\0');
  header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  u16(header, 24, 0x3E);
  u16(header, 26, 3);
  u16(header, 28, 0xFFFE);
  u16(header, 30, 9);
  u16(header, 32, 6);
  u32(header, 44, 1);
  u32(header, 48, 1);
  u32(header, 56, 4096);
  u32(header, 60, 0xFFFFFFFE);
  u32(header, 68, 0xFFFFFFFE);
  for (std::size_t at = 76; at < 512; at += 4) u32(header, at, 0xFFFFFFFF);
  u32(header, 76, 0);

  std::string fat(512, '\xFF');
  u32(fat, 0, 0xFFFFFFFD);
  u32(fat, 4, 0xFFFFFFFE);

  std::string directory(512, '\0');
  auto names = streams;
  names.insert(names.begin(), "Root Entry");
  for (std::size_t i = 0; i < names.size() && i < 4; ++i) {
    const auto at = i * 128;
    for (std::size_t c = 0; c < names[i].size(); ++c) u16(directory, at + 2 * c, names[i][c]);
    u16(directory, at + 64, static_cast<std::uint16_t>(2 * names[i].size() + 2));
    directory[at + 66] = i == 0 ? 5 : 2;
  }
  return header + fat + directory;
}

}  // namespace support
