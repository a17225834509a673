#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"

struct zip;

namespace base {

/// The most that one entry may inflate to, whatever its header claims.
inline constexpr std::size_t MAX_ZIP_ENTRY_BYTES = 512 << 20;

/// An open archive. One thread at a time may use it.
///
/// An entry is found by its exact name, or, when there is none, as Office finds it: in any letter
/// case and with "\\" read as "/", since some writers put those in their names.
class ZipReader {
 public:
  /// Fails with the system's text for a file that cannot be opened, else with the archive's fault.
  static Result<ZipReader> open(const fs::path& path);
  static Result<ZipReader> open(const File& file);
  static Result<ZipReader> from_bytes(std::string bytes);

  /// In the order of the archive's directory.
  std::vector<std::string> names() const;
  bool contains(std::string_view name) const;
  /// The whole entry of exactly that name, or why it cannot be had.
  Result<std::string> read(std::string_view name, std::size_t limit = MAX_ZIP_ENTRY_BYTES) const;
  /// Inflates an entry block by block: each call appends one, until it gives false at the end, at
  /// a fault or at `MAX_ZIP_ENTRY_BYTES`. It must not outlive this reader.
  std::function<bool(std::string&)> stream(std::string_view name) const;

 private:
  friend std::string read_zip_entry(const ZipReader&, std::string_view, std::size_t);

  ZipReader() = default;
  std::int64_t locate(std::string_view name) const;
  Result<> read_into(std::string& out, std::string_view name, std::size_t limit) const;

  std::shared_ptr<const std::string> bytes_;
  std::shared_ptr<zip> archive_;
  /// Entries by their name as Office compares it; made at the first name that is not found.
  mutable std::shared_ptr<const std::map<std::string, std::int64_t, std::less<>>> folded_names_;
};

/// The lenient read: what can be read of a damaged entry, and nothing for one that is missing,
/// encrypted or larger than `limit`.
std::string read_zip_entry(const ZipReader& archive, std::string_view name,
                           std::size_t limit = MAX_ZIP_ENTRY_BYTES);

struct ZipEntry {
  std::string name;
  std::string bytes;
};

/// The bytes of an archive of `entries`. With an `original`, they replace or join its entries; the
/// others, unless `removed`, are carried over without being compressed again.
Result<std::string> write_zip(const std::vector<ZipEntry>& entries, std::string_view original = {},
                              const std::vector<std::string>& removed = {});

}  // namespace base
