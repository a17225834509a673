#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "docproc/error.h"
#include "docproc/extract/mapping_template.h"
#include "docproc/extract/web_mapping/web_template.h"

namespace docproc::extract::templates {

using error::DocprocResult;

enum class TemplateCategory { Builtin, Learned, Web };
/// "Builtin", "Learned" or "Web"
std::string_view name(TemplateCategory category);

struct TemplateInfo {
  std::string name;
  TemplateCategory category;
  std::optional<std::string> doc_type;
  std::size_t field_count = 0;
};

/// The templates in `~/.velmar/templates`, one JSON file each. It holds no state beside the files,
/// and a file that does not read counts as absent. A template's name is one file name.
class TemplateStore {
 public:
  /// Creates the folders that are missing.
  static DocprocResult<TemplateStore> create();

  /// A learned template goes before a built-in one, and that before one of the web category.
  std::optional<mapping::MappingTemplate> load_template(std::string_view name) const;
  DocprocResult<> save_template(std::string_view name, const mapping::MappingTemplate& mapping,
                                TemplateCategory category) const;
  /// A name in several categories is listed for each, always describing the copy that loads.
  std::vector<TemplateInfo> list_templates() const;
  /// Whether there was such a template.
  DocprocResult<bool> delete_template(std::string_view name, TemplateCategory category) const;
  /// Copies the ".json" files that the store lacks, and counts them. Nothing is overwritten.
  DocprocResult<std::size_t> install_builtins(const fs::path& source_dir) const;

  std::optional<web_mapping::StructuredWebTemplate> load_web_template(
      std::string_view domain, std::string_view url_pattern, std::string_view context_hash) const;
  DocprocResult<> save_web_template(std::string_view domain,
                                    const web_mapping::StructuredWebTemplate& web_template) const;
  /// Sets the file aside as a ".bak", when there is one.
  DocprocResult<> invalidate_web_template(std::string_view domain, std::string_view url_pattern,
                                          std::string_view context_hash) const;

 private:
  explicit TemplateStore(fs::path root) : root_(std::move(root)) {}

  fs::path folder(TemplateCategory category) const;
  DocprocResult<fs::path> template_path(std::string_view name, TemplateCategory category) const;
  fs::path web_template_path(std::string_view domain, std::string_view url_pattern,
                             std::string_view context_hash) const;

  fs::path root_;
};

}  // namespace docproc::extract::templates
