/*
 * Reads and writes ZIP archives through libzip, whose handles it wraps in owners and whose errors
 * it turns into results. A reader opens a file or bytes, finds an entry by its exact name or else
 * by a folded one, and unpacks it whole under a limit or block by block. `write_zip` builds a new
 * archive in memory: it carries over the old entries, adds the remaining new ones, closes the
 * archive and reads the packed bytes back from the target source. Sources only borrow their bytes,
 * which must therefore outlive them.
 */
#include "base/zip.h"

#include <algorithm>
#include <array>

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include "base/scope.h"
#include "base/text.h"

namespace base {
namespace {

/// As Office itself packs: speed matters more than the last tenth of the size.
constexpr zip_uint32_t COMPRESSION_LEVEL = 1;
constexpr std::size_t BLOCK_BYTES = 64 << 10;

using Source = Owned<zip_source_t, zip_source_free>;
using Archive = Owned<zip_t, zip_discard>;

class ZipError {
 public:
  explicit ZipError(int code = ZIP_ER_OK) { zip_error_init_with_code(&error_, code); }
  ~ZipError() { zip_error_fini(&error_); }
  zip_error_t* get() { return &error_; }
  // The message belongs to `error_`, so it is formatted into a string of its own before the
  // destructor frees it.
  std::unexpected<std::string> failure() { return fail("{}", zip_error_strerror(&error_)); }

 private:
  zip_error_t error_;
};

std::unexpected<std::string> failure_of(zip_t* archive) {
  return fail("{}", zip_strerror(archive));
}

Result<Source> buffer_source(std::string_view bytes) {
  ZipError error;
  // The 0 tells the library not to free the bytes: they stay the caller's and must live as long as
  // any archive that uses the source.
  Source source(zip_source_buffer_create(bytes.data(), bytes.size(), 0, error.get()));
  if (!source) return error.failure();
  return source;
}

// After success the archive and `source` each hold a reference, so either may go first. After a
// failure the library has taken none, and `source` alone frees it.
Result<Archive> open_source(const Source& source, int flags) {
  ZipError error;
  Archive archive(zip_open_from_source(source.get(), flags, error.get()));
  if (!archive) return error.failure();
  zip_source_keep(source.get());  // The archive has taken one reference.
  return archive;
}

zip_int64_t locate(zip_t* archive, std::string_view name) {
  // As a C string, "a\0b" would end early and find the entry "a".
  return name.contains('\0') ? -1 : zip_name_locate(archive, std::string(name).c_str(), 0);
}

// "Word\A.xml" and "word/a.xml" both give "word/a.xml". Only ASCII letters are folded.
std::string folded_name(std::string_view name) {
  auto folded = to_ascii_lower(name);
  std::ranges::replace(folded, '\\', '/');
  return folded;
}

Result<zip_uint64_t> add(zip_t* archive, const std::string& name, Source source) {
  const auto index =
      source ? zip_file_add(archive, name.c_str(), source.get(), ZIP_FL_ENC_UTF_8) : -1;
  if (index < 0) return failure_of(archive);
  // The archive owns the source only once the entry is added; before that, a failure leaves it to
  // `source` to free.
  source.release();
  return index;
}

// `entry.bytes` is only borrowed here and is packed when the archive is closed, so the entry must
// live until then.
Result<> put(zip_t* archive, const ZipEntry& entry) {
  const auto index = TRY(add(archive, entry.name, TRY(buffer_source(entry.bytes))));
  zip_set_file_compression(archive, index, ZIP_CM_DEFLATE, COMPRESSION_LEVEL);
  return {};
}

/// Adds the entries of `original` in their order: replaced, or as they are packed there.
Result<> carry_over(zip_t* archive, zip_t* original, const std::vector<ZipEntry>& replacements,
                    const std::vector<std::string>& removed) {
  for (zip_int64_t i = 0; i < zip_get_num_entries(original, 0); ++i) {
    const char* name = zip_get_name(original, i, 0);
    if (name == nullptr) return failure_of(original);
    // Of several entries with one name only the first is carried over. Names in `removed` must
    // match exactly.
    if (locate(archive, name) >= 0 || std::ranges::count(removed, name) > 0) continue;

    // A replacement takes the place of the entry that a reader finds by its name.
    auto replacement = std::ranges::find(replacements, name, &ZipEntry::name);
    if (replacement == replacements.end()) {
      // A new "word/a.xml" takes the place of an old "Word/a.xml" and brings its own spelling. It
      // may do so only if the original has no entry of exactly its name, which it should replace
      // instead, and only once, as it is then in `archive`.
      replacement = std::ranges::find_if(replacements, [&](const ZipEntry& entry) {
        return folded_name(entry.name) == folded_name(name) && locate(original, entry.name) < 0 &&
               locate(archive, entry.name) < 0;
      });
    }
    if (replacement != replacements.end()) {
      TRY(put(archive, *replacement));
    } else {
      // The new entry reads from `original`, which must stay open until `archive` is closed. The
      // -1 takes the entry to its end.
      TRY(add(archive, name, Source(zip_source_zip(archive, original, i, 0, 0, -1))));
    }
  }
  return {};
}

Result<std::string> content_of(const Source& source) {
  zip_stat_t status;
  if (zip_source_stat(source.get(), &status) == 0 && zip_source_open(source.get()) == 0) {
    const OnExit close([&] { zip_source_close(source.get()); });
    std::string bytes(status.size, '\0');
    // A short read counts as a failure, so no partly filled string is given.
    if (zip_source_read(source.get(), bytes.data(), bytes.size()) == std::ssize(bytes))
      return bytes;
  }
  return fail("{}", zip_error_strerror(zip_source_error(source.get())));
}

}  // namespace

Result<ZipReader> ZipReader::open(const fs::path& path) {
  // O_NONBLOCK keeps the opening of a named pipe from waiting for a writer.
  return open(TRY(File::open(path, O_RDONLY | O_NONBLOCK)));
}

Result<ZipReader> ZipReader::open(const File& file) {
  // The library would take an empty file for an empty archive.
  if (::lseek(file.descriptor(), 0, SEEK_END) <= 0) return ZipError(ZIP_ER_NOZIP).failure();
  // The stream gets a descriptor of its own, since closing the stream closes it too, while `file`
  // stays with the caller.
  auto* stream = ::fdopen(::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0), "rb");
  if (stream == nullptr) return std::unexpected(os_error(errno));

  ZipError error;
  const Source source(zip_source_filep_create(stream, 0, -1, error.get()));
  if (!source) {
    // Until a source exists nothing else owns the stream; from then on the source closes it.
    std::fclose(stream);
    return error.failure();
  }
  ZipReader reader;
  reader.archive_ = TRY(open_source(source, ZIP_RDONLY));
  return reader;
}

Result<ZipReader> ZipReader::from_bytes(std::string bytes) {
  if (bytes.empty()) return ZipError(ZIP_ER_NOZIP).failure();
  ZipReader reader;
  // The archive borrows these bytes, so they live on the heap, where moving the reader does not
  // change their address.
  reader.bytes_ = std::make_shared<const std::string>(std::move(bytes));
  const auto source = TRY(buffer_source(*reader.bytes_));
  reader.archive_ = TRY(open_source(source, ZIP_RDONLY));
  return reader;
}

std::vector<std::string> ZipReader::names() const {
  std::vector<std::string> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive_.get(), 0); ++i) {
    if (const char* name = zip_get_name(archive_.get(), i, 0)) out.emplace_back(name);
  }
  return out;
}

bool ZipReader::contains(std::string_view name) const {
  return locate(name) >= 0;
}

std::int64_t ZipReader::locate(std::string_view name) const {
  // An exact match wins. Only the first miss builds the folded index, which later calls reuse.
  if (const auto index = base::locate(archive_.get(), name); index >= 0) return index;
  if (!folded_names_) {
    auto folded = std::make_shared<std::map<std::string, std::int64_t, std::less<>>>();
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive_.get(), 0); ++i) {
      // `emplace` keeps the first of several entries whose names fold to the same.
      if (const char* other = zip_get_name(archive_.get(), i, 0))
        folded->emplace(folded_name(other), i);
    }
    folded_names_ = std::move(folded);
  }
  const auto found = folded_names_->find(folded_name(name));
  return found == folded_names_->end() ? -1 : found->second;
}

Result<> ZipReader::read_into(std::string& out, std::string_view name, std::size_t limit) const {
  const auto index = locate(name);
  if (index < 0) return fail("No entry {}", name);
  const Owned<zip_file_t, zip_fclose> entry(zip_fopen_index(archive_.get(), index, 0));
  if (!entry) return failure_of(archive_.get());

  zip_stat_t claimed;
  // The size is only what the archive claims, so it serves to reserve memory, and only within the
  // limit; the loop below counts what is really unpacked.
  if (zip_stat_index(archive_.get(), index, 0, &claimed) == 0 && claimed.size <= limit) {
    out.reserve(claimed.size);
  }
  std::array<char, BLOCK_BYTES> block;
  // 0 ends the loop, while a negative count enters it and is reported as an error.
  while (const auto count = zip_fread(entry.get(), block.data(), block.size())) {
    if (count < 0) return fail("{}", zip_file_strerror(entry.get()));
    // Checked before appending, and counts what `out` held before the call: with a limit of 100,
    // 90 bytes held and 20 read, it fails and `out` is emptied.
    if (out.size() + count > limit) {
      out = {};
      return fail("Entry {} is larger than {} bytes", name, limit);
    }
    out.append(block.data(), count);
  }
  return {};
}

Result<std::string> ZipReader::read(std::string_view name, std::size_t limit) const {
  std::string bytes;
  TRY(read_into(bytes, name, limit));
  return bytes;
}

std::function<bool(std::string&)> ZipReader::stream(std::string_view name) const {
  std::shared_ptr<zip_file_t> entry;
  if (const auto index = locate(name); index >= 0) {
    // A name not found, or an entry that cannot be opened, leaves `entry` null, and the stream
    // ends at its first call.
    entry = Owned<zip_file_t, zip_fclose>(zip_fopen_index(archive_.get(), index, 0));
  }
  // std::function needs a callable that can be copied, hence the shared pointer to the entry.
  return [entry, total = std::size_t(0)](std::string& out) mutable {
    if (!entry || total >= MAX_ZIP_ENTRY_BYTES) return false;
    const auto before = out.size();
    out.resize(before + BLOCK_BYTES);
    // A failed read counts as 0 bytes, so it ends the stream just as the end of the entry does.
    const auto count =
        std::max<zip_int64_t>(zip_fread(entry.get(), out.data() + before, BLOCK_BYTES), 0);
    out.resize(before + count);
    total += count;
    return count > 0;
  };
}

std::string read_zip_entry(const ZipReader& archive, std::string_view name, std::size_t limit) {
  std::string bytes;
  // The result is dropped: a missing or too large entry gives an empty string, and a read that
  // fails midway gives what came before.
  archive.read_into(bytes, name, limit);
  return bytes;
}

// With an empty `original` the old archive is opened as one without entries, so only `entries` go
// into the new one.
Result<std::string> write_zip(const std::vector<ZipEntry>& entries, std::string_view original,
                              const std::vector<std::string>& removed) {
  // Always a new archive: rewriting one in place, the library frees bytes that it has only
  // borrowed.
  const auto old_archive =
      TRY(open_source(TRY(buffer_source(original)), original.empty() ? ZIP_TRUNCATE : ZIP_RDONLY));
  const auto target = TRY(buffer_source({}));
  auto archive = TRY(open_source(target, ZIP_TRUNCATE));
  TRY(carry_over(archive.get(), old_archive.get(), entries, removed));
  for (const auto& entry : entries) {
    // Skips entries that already took the place of an old one, and any but the first of those that
    // share a name.
    if (locate(archive.get(), entry.name) < 0) TRY(put(archive.get(), entry));
  }

  // Closing packs the entries, so `entries`, `original` and `old_archive` must all still be alive
  // here. After a failure the archive remains ours, to give its message and then be discarded.
  if (zip_close(archive.get()) != 0) return failure_of(archive.get());
  // A successful close has freed the archive, so its owner must let go. `target` holds its own
  // reference and can still be read.
  archive.release();
  return content_of(target);
}

}  // namespace base
