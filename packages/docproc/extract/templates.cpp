/*
 * Keeps mapping templates and web templates as JSON files below one root, with a folder for each
 * category. Mapping templates are found by name and category, web templates by domain, URL pattern
 * and context hash, and both kinds are read by read_template. A store is obtained from create,
 * which makes the category folders that the other methods work in. Loading answers any problem
 * with no value, whereas saving, deleting, installing and invalidating return the error.
 */
#include "docproc/extract/templates.h"

#include <array>
#include <cstdlib>

#include "base/log.h"
#include "base/text.h"

namespace docproc::extract::templates {
namespace {

using error::DocprocError;
using mapping::MappingTemplate;
using web_mapping::StructuredWebTemplate;
using enum TemplateCategory;

// Sets which folders are created and the order of listing. A new category belongs here, in
// LOAD_ORDER and in the array of names.
constexpr std::array CATEGORIES{Builtin, Learned, Web};
constexpr std::array LOAD_ORDER{Learned, Builtin, Web};

std::unexpected<DocprocError> io_error(std::string message) {
  return std::unexpected(DocprocError{DocprocError::Kind::Io, std::move(message)});
}

template <class T>
DocprocResult<T> from_io(base::FileResult<T> result) {
  if (!result) return io_error(result.error());
  // A void result has no value to move out, so the two cases must be separated at compile time.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

constexpr base::Logger LOG("docproc::extract::templates");

/// Far more than a template of many fields takes. A larger file, which a command could leave, is
/// not read: parsing it would take many times its size in memory.
constexpr std::size_t MAX_TEMPLATE_BYTES = 1 << 20;

template <class Template>
std::optional<Template> read_template(const fs::path& path) {
  // The extra byte tells a file of exactly the limit from a larger one: 1048576 bytes are
  // accepted, 1048577 are not.
  const auto text = base::read_file(path, MAX_TEMPLATE_BYTES + 1);
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  if (text->size() > MAX_TEMPLATE_BYTES) {
    LOG.warn("{} is larger than {} bytes: not read", base::path_text(path), MAX_TEMPLATE_BYTES);
    return std::nullopt;
  }
  auto read = Template::from_json_text(*text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace

std::string_view name(TemplateCategory category) {
  // Indexed by the enumerator's value, so the order must follow the enum. The folders are named
  // after these strings in lower case, so changing one makes the store look in another folder.
  constexpr std::array NAMES{"Builtin", "Learned", "Web"};
  return NAMES[std::to_underlying(category)];
}

DocprocResult<TemplateStore> TemplateStore::create() {
  const char* home = std::getenv("HOME");
  // An empty HOME would make the root relative to the working directory, so it is refused like a
  // missing one.
  if (home == nullptr || *home == '\0' || !base::is_valid_utf8(home)) {
    return io_error("HOME environment variable not set");
  }
  TemplateStore store(fs::path(home) / ".velmar" / "templates");
  for (const auto category : CATEGORIES) TRY(from_io(base::create_dirs(store.folder(category))));
  return store;
}

std::optional<MappingTemplate> TemplateStore::load_template(std::string_view name) const {
  for (const auto category : LOAD_ORDER) {
    const auto path = template_path(name, category);
    // Whether a path can be formed depends on the name alone, so the other categories would fail
    // as well.
    if (!path) break;
    // A file that does not parse is passed over like a missing one, so a damaged learned template
    // lets the built-in one load.
    if (auto found = read_template<MappingTemplate>(*path)) return found;
  }
  return std::nullopt;
}

DocprocResult<> TemplateStore::save_template(std::string_view name, const MappingTemplate& mapping,
                                             TemplateCategory category) const {
  const auto path = TRY(template_path(name, category));
  return from_io(base::write_file_atomic(path, mapping.to_json_pretty()));
}

std::vector<TemplateInfo> TemplateStore::list_templates() const {
  std::vector<TemplateInfo> listed;
  for (const auto category : CATEGORIES) {
    for (const auto& entry : base::entries_of(folder(category))) {
      const auto stem = entry.stem().string();
      // The lookup goes by stem through the load order, not by this entry's own path. An entry
      // whose stem loads nowhere is left out of the list.
      const auto found = base::is_valid_utf8(stem) ? load_template(stem) : std::nullopt;
      if (found) listed.push_back({stem, category, found->doc_type, found->fields.size()});
    }
  }
  return listed;
}

DocprocResult<bool> TemplateStore::delete_template(std::string_view name,
                                                   TemplateCategory category) const {
  const auto path = TRY(template_path(name, category));
  // Tells a template that was not there, which is no error, from one that could not be removed.
  if (!base::path_exists(path)) return false;
  TRY(from_io(base::remove_file(path)));
  return true;
}

DocprocResult<std::size_t> TemplateStore::install_builtins(const fs::path& source_dir) const {
  std::size_t copied = 0;
  for (const auto& source : base::entries_of(source_dir)) {
    const auto destination = folder(Builtin) / source.filename();
    if (base::extension(source) != "json" || base::link_info(destination)) continue;
    // The first failure ends the installation but leaves the files copied so far. A later run
    // skips those and goes on with the rest.
    const auto bytes = TRY(from_io(base::read_file(source)));
    TRY(from_io(base::write_file_atomic(destination, bytes)));
    ++copied;
  }
  return copied;
}

std::optional<StructuredWebTemplate> TemplateStore::load_web_template(
    std::string_view domain, std::string_view url_pattern, std::string_view context_hash) const {
  return read_template<StructuredWebTemplate>(web_template_path(domain, url_pattern, context_hash));
}

DocprocResult<> TemplateStore::save_web_template(std::string_view domain,
                                                 const StructuredWebTemplate& web_template) const {
  // The pattern and the hash come from the template itself, so loading it again takes the same two
  // values and the same domain.
  const auto path = web_template_path(domain, web_template.url_pattern, web_template.context_hash);
  // The folder of a domain is not among those made by create, so the first template saved for it
  // needs this.
  TRY(from_io(base::create_dirs(path.parent_path())));
  return from_io(base::write_file_atomic(path, web_template.to_json_pretty()));
}

DocprocResult<> TemplateStore::invalidate_web_template(std::string_view domain,
                                                       std::string_view url_pattern,
                                                       std::string_view context_hash) const {
  const auto path = web_template_path(domain, url_pattern, context_hash);
  if (!base::path_exists(path)) return {};
  // The suffix is added after ".json", and as loading builds a path that ends in ".json", the
  // template is no longer found.
  return from_io(base::rename_file(path, path.string() + ".bak"));
}

fs::path TemplateStore::folder(TemplateCategory category) const {
  return root_ / base::to_ascii_lower(name(category));
}

DocprocResult<fs::path> TemplateStore::template_path(std::string_view name,
                                                     TemplateCategory category) const {
  // A slash would make the name span folders, and a NUL would end the path early in system calls.
  if (name.contains('/') || name.contains('\0')) {
    return std::unexpected(
        DocprocError{DocprocError::Kind::InvalidInput,
                     fmt::format("template name '{}' must not contain '/' or NUL", name)});
  }
  // With the ending added, even the name ".." is an ordinary file name, "..json".
  return folder(category) / fmt::format("{}.json", name);
}

fs::path TemplateStore::web_template_path(std::string_view domain, std::string_view url_pattern,
                                          std::string_view context_hash) const {
  using web_mapping::sanitize_path_component;
  // One URL pattern can have several templates side by side, told apart by the context hash after
  // the two underscores.
  return folder(Web) / sanitize_path_component(domain) /
         fmt::format("{}__{}.json", sanitize_path_component(url_pattern),
                     base::safe_file_id(context_hash));
}

}  // namespace docproc::extract::templates
