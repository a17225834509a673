/*
 * Finds the MIME type of a file extension by walking a constant table from top to bottom and
 * comparing each key exactly. The table is fixed at compile time, so a lookup changes no state and
 * may run on several threads at once.
 */
#include "workspace/mime.h"

#include <utility>

namespace velmar_desktop::tools::show_file {
namespace {

// Shared by the older and newer extension of each Office pair, so "doc" gives the same type as
// "docx".
constexpr std::string_view WORD =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr std::string_view EXCEL =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr std::string_view POWERPOINT =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";

// Keys are lower case and have no dot, since the lookup converts nothing. The first match wins, so
// a second row for a key would have no effect.
constexpr std::pair<std::string_view, std::string_view> MIME_TYPES[] = {
    {"c", "text/x-c"},
    {"h", "text/x-c"},
    {"cc", "text/x-c++"},
    {"cpp", "text/x-c++"},
    {"cxx", "text/x-c++"},
    {"hpp", "text/x-c++"},
    {"rs", "text/x-rust"},
    {"py", "text/x-python"},
    {"rb", "text/x-ruby"},
    {"go", "text/x-go"},
    {"java", "text/x-java"},
    {"sh", "text/x-shellscript"},
    {"zsh", "text/x-shellscript"},
    {"bash", "text/x-shellscript"},
    {"sql", "text/x-sql"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"ts", "text/typescript"},
    {"tsx", "text/typescript"},
    {"jsx", "text/jsx"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"css", "text/css"},
    {"md", "text/markdown"},
    {"markdown", "text/markdown"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"yml", "text/yaml"},
    {"yaml", "text/yaml"},
    {"toml", "text/x-toml"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"pdf", "application/pdf"},
    {"doc", WORD},
    {"docx", WORD},
    {"xls", EXCEL},
    {"xlsx", EXCEL},
    {"ppt", POWERPOINT},
    {"pptx", POWERPOINT},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"gzip", "application/gzip"},
    {"tar", "application/x-tar"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
};

}  // namespace

// ".pdf" or "PDF" equals no key and gets the fallback. The view returned points at a string
// literal, so it stays valid after the call.
std::string_view mime_from_ext(std::string_view extension) {
  for (const auto& [known, type] : MIME_TYPES) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace velmar_desktop::tools::show_file
