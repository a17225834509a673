/*
 * Serves the page's files from one packed block of bytes. The block is a line of JSON, the index,
 * followed by the compressed files end to end. AssetTable::open cuts it into views without
 * decompressing anything, and serve finds the file for a path and decompresses it anew for each
 * request. The views point into the block, so it must outlive the table.
 */
#include "app/assets.h"

#include <map>

#include <brotli/decode.h>

#include "app/config.h"
#include "base/json.h"
#include "base/log.h"

namespace velmar_desktop::app {
namespace {

constexpr base::Logger LOG("velmar_desktop::assets");
constexpr const char* ENTRY_DOCUMENT = "/index.html";

std::string content_type(const std::string& path) {
  static const std::map<std::string, const char*> TYPES = {
      {"html", "text/html"},        {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"css", "text/css"},          {"png", "image/png"},      {"jpg", "image/jpeg"},
      {"svg", "image/svg+xml"},     {"webp", "image/webp"},    {"json", "application/json"},
      {"wasm", "application/wasm"}, {"woff2", "font/woff2"},   {"ttf", "font/ttf"},
  };
  const auto type = TYPES.find(base::extension(path));
  return type != TYPES.end() ? type->second : "application/octet-stream";
}

// `size` goes in as the room in the buffer and comes back as the bytes written, hence the resize.
// Data that would outgrow the room fails like damaged data, and gives an empty body.
std::string decompress(std::string_view compressed, std::size_t size) {
  std::string bytes(size, '\0');
  const auto status = BrotliDecoderDecompress(
      compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()), &size,
      reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (status == BROTLI_DECODER_RESULT_SUCCESS) {
    bytes.resize(size);
    return bytes;
  }
  LOG.error("An embedded asset is damaged");
  return "";
}

}  // namespace

Result<AssetTable> AssetTable::open(std::string_view packed) {
  const auto index_text = packed.substr(0, packed.find('\n'));
  const auto index = TRY(base::parse_json(index_text));
  // Without a line break the index takes the whole block; `min` then leaves the data empty, where
  // substr would throw.
  auto data = packed.substr(std::min(index_text.size() + 1, packed.size()));

  AssetTable table;
  for (const auto& entry : base::get_array(index, "assets")) {
    // No offsets are stored, so entries must stand in the order of their data: with sizes 100 and
    // 40, the second gets bytes 100 to 139.
    const auto compressed = data.substr(0, base::get_u64(entry, "compressedSize").value_or(0));
    data.remove_prefix(compressed.size());
    table.assets_[base::string_or(entry, "path")] = {compressed,
                                                     base::get_u64(entry, "size").value_or(0)};
  }
  // resolve dereferences this entry unchecked.
  if (!table.assets_.contains(ENTRY_DOCUMENT)) return fail("{} is missing", ENTRY_DOCUMENT);
  table.policy_ =
      content_security_policy(platform::deployment(), base::get_strings(index, "scriptHashes"));
  return table;
}

platform::PageResponse AssetTable::serve(std::string_view path) const {
  const auto& [name, asset] = resolve(path);
  return {.body = decompress(asset.compressed, asset.size),
          .content_type = content_type(name),
          .policy = name.ends_with(".html") ? policy_ : ""};
}

const AssetTable::Assets::value_type& AssetTable::resolve(std::string_view path) const {
  if (path == "/") path = ENTRY_DOCUMENT;
  // "/help" is tried as "/help", "/help.html" and "/help/index.html". The key found is returned
  // too, so that serve derives the content type from the file's name, not from the path asked for.
  for (const auto* suffix : {"", ".html", ENTRY_DOCUMENT}) {
    const auto found = assets_.find(std::string(path) + suffix);
    if (found != assets_.end()) return *found;
  }
  LOG.debug("Asset {} not found; answering with {}", path, ENTRY_DOCUMENT);
  return *assets_.find(ENTRY_DOCUMENT);
}

}  // namespace velmar_desktop::app
