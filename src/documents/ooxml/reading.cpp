/*
 * Opens Office packages and offers small helpers for reading them. When a file does not open as a
 * ZIP archive, its bytes are examined as a compound file, to tell a document saved with a password
 * from one that is simply no archive. That examination walks the directory's chain of sectors,
 * looking up each next sector in the allocation table. Damaged input shortens the list of names
 * instead of raising an error.
 */
#include "documents/ooxml/reading.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace velmar_desktop::tools::ooxml {
namespace {

/// Office saves a package with a password inside a compound file, whose directory names these.
constexpr std::string_view COMPOUND_FILE_SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::string_view ENCRYPTED_STREAMS[] = {"EncryptionInfo", "EncryptedPackage"};
// Values from here up are markers, not sectors. `u32` also returns this one when asked to read
// past the end, so a truncated table ends a chain.
constexpr std::uint32_t LAST_SECTOR = 0xFFFFFFFA;
/// More than the directory of any document, and enough to stop at a chain that loops.
constexpr std::size_t MAX_SECTORS_FOLLOWED = 1 << 16;
constexpr std::size_t DIRECTORY_ENTRY_BYTES = 128;
// The header's list starts at byte 76, and 109 numbers of 4 bytes fill it exactly to byte 512.
constexpr std::size_t HEADER_FAT_SECTORS = 109;

/// The directory of a compound file, read only as far as its names.
class CompoundFile {
 public:
  // Only a reference is kept, so the file must stay open for as long as this object is used.
  explicit CompoundFile(const base::File& file) : file_(file) {}

  /// The names of the streams and storages; none where the file is no compound file.
  std::vector<std::string> names() {
    const auto header = read_at(0, 512);
    if (!header.starts_with(COMPOUND_FILE_SIGNATURE)) return {};
    const auto shift = u16(header, 30);
    // The size is a power of two: 9 means 512 bytes, 12 means 4096. The lower bound leaves room
    // for one directory entry of 128 bytes, the upper one limits each read to 64 KiB.
    if (shift < 7 || shift > 16) return {};
    sector_bytes_ = std::size_t(1) << shift;
    // Needs `sector_bytes_`, and must come before the first `next_sector`, which looks sectors up
    // in the table located here.
    read_fat_locations(header);

    std::vector<std::string> names;
    auto sector = u32(header, 48);
    for (std::size_t followed = 0; sector < LAST_SECTOR && followed < MAX_SECTORS_FOLLOWED;
         ++followed) {
      const auto bytes = read_sector(sector);
      if (bytes.size() < sector_bytes_) break;
      for (std::size_t at = 0; at + DIRECTORY_ENTRY_BYTES <= bytes.size();
           at += DIRECTORY_ENTRY_BYTES) {
        names.push_back(entry_name(bytes.substr(at, DIRECTORY_ENTRY_BYTES)));
      }
      sector = next_sector(sector);
    }
    return names;
  }

 private:
  static std::uint16_t u16(std::string_view bytes, std::size_t at) {
    if (at + 2 > bytes.size()) return 0;
    return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8;
  }
  static std::uint32_t u32(std::string_view bytes, std::size_t at) {
    if (at + 4 > bytes.size()) return LAST_SECTOR;
    return u16(bytes, at) | static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16;
  }

  /// The name of a directory entry as ASCII, which the names that matter here are.
  static std::string entry_name(std::string_view entry) {
    // The length counts bytes and comes from the file, so it is capped at the 64 bytes that the
    // name field has.
    const std::size_t length = std::min<std::size_t>(u16(entry, 64), 64);
    std::string name;
    for (std::size_t at = 0; at + 1 < length; at += 2) {
      const auto unit = u16(entry, at);
      if (unit == 0) break;
      // The question mark keeps a name with other characters from matching one of the ASCII names
      // sought.
      name += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return name;
  }

  std::string read_at(std::uint64_t offset, std::size_t size) const {
    std::string bytes(size, '\0');
    const auto count = ::pread(file_.descriptor(), bytes.data(), size, static_cast<off_t>(offset));
    // A failed read gives an empty string and one at the end of the file a shorter one; callers
    // compare the size to notice.
    bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return bytes;
  }

  std::string read_sector(std::uint32_t sector) const {
    // The header takes the place of one sector, hence the 1: with 512 bytes, sector 2 starts at
    // 1536. The number is widened before the sum so that it cannot wrap.
    return read_at((std::uint64_t(sector) + 1) * sector_bytes_, sector_bytes_);
  }

  /// The sectors of the allocation table: the first ones from the header, the rest from a chain.
  void read_fat_locations(std::string_view header) {
    for (std::size_t i = 0; i < HEADER_FAT_SECTORS; ++i)
      fat_sectors_.push_back(u32(header, 76 + 4 * i));
    auto sector = u32(header, 68);
    for (std::size_t followed = 0; sector < LAST_SECTOR && followed < MAX_SECTORS_FOLLOWED;
         ++followed) {
      const auto bytes = read_sector(sector);
      if (bytes.size() < sector_bytes_) break;
      // The last four bytes are no entry but the link to the next sector of this chain. A sector
      // of 512 bytes thus gives 127 entries, and the link is at byte 508.
      for (std::size_t at = 0; at + 4 < sector_bytes_; at += 4)
        fat_sectors_.push_back(u32(bytes, at));
      sector = u32(bytes, sector_bytes_ - 4);
    }
  }

  // Each table sector covers `per_sector` numbers. With 512 bytes that is 128, so sector 300 is
  // entry 44 of the third table sector, at byte 176.
  std::uint32_t next_sector(std::uint32_t sector) const {
    const auto per_sector = sector_bytes_ / 4;
    const auto index = sector / per_sector;
    if (index >= fat_sectors_.size() || fat_sectors_[index] >= LAST_SECTOR) return LAST_SECTOR;
    const auto bytes = read_sector(fat_sectors_[index]);
    return u32(bytes, (sector % per_sector) * 4);
  }

  const base::File& file_;
  std::size_t sector_bytes_ = 512;
  std::vector<std::uint32_t> fat_sectors_;
};

bool holds_encrypted_package(const base::File& file) {
  const auto names = CompoundFile(file).names();
  // Both names are required; one alone does not make the file count as encrypted.
  return std::ranges::all_of(ENCRYPTED_STREAMS, [&](std::string_view stream) {
    return std::ranges::find(names, stream) != names.end();
  });
}

}  // namespace

Result<base::ZipReader> open_package(const fs::path& path, std::string_view extension) {
  // Without O_NONBLOCK, opening a named pipe would wait until something opens it for writing.
  const auto file = TRY(with_context(base::File::open(path, O_RDONLY | O_NONBLOCK), "IO error"));
  return open_package(file, extension);
}

Result<base::ZipReader> open_package(const base::File& file, std::string_view extension) {
  auto archive = base::ZipReader::open(file);
  // Asked only after the archive has failed to open, so ordinary packages do not pay for the extra
  // reads.
  if (!archive && holds_encrypted_package(file)) {
    return fail("{}", PASSWORD_PROTECTED_PACKAGE);
  }
  return with_context(std::move(archive),
                      fmt::format("Not a valid .{} file: Not a ZIP archive", extension));
}

bool has_content(const base::ZipReader& archive, std::string_view part) {
  std::string start;
  // One call for the first piece of the part is enough, so it need not be inflated whole.
  return archive.stream(part)(start);
}

Relationships parse_rels(std::string_view part) {
  Relationships targets;
  XmlReader xml(part);
  visit_content(xml, [&](XmlEvent event) {
    if (!is_tag(event) || xml.local_name() != "Relationship") return;
    if (const auto id = xml.attribute("Id"); id && !id->empty()) {
      // An id that occurs twice keeps its last target, and one without a target maps to an empty
      // string.
      targets[*id] = xml.attribute("Target").value_or("");
    }
  });
  return targets;
}

// Each span starts with a space, so the result can directly follow a tag's name. A span of 0 is
// left out like one of 1.
std::string span_attributes(std::uint64_t colspan, std::uint64_t rowspan) {
  std::string text;
  if (colspan > 1) text += fmt::format(" colspan={}", colspan);
  if (rowspan > 1) text += fmt::format(" rowspan={}", rowspan);
  return text;
}

}  // namespace velmar_desktop::tools::ooxml
