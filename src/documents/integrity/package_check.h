#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/zip.h"
#include "documents/integrity/integrity.h"

namespace velmar_desktop::tools::integrity {

/// The checks that documents and workbooks share. Its findings have codes that begin with `format`.
class PackageCheck {
 public:
  /// The parts in `written` are taken from there, with their verdict, not from the archive.
  PackageCheck(Result<base::ZipReader> archive, std::string_view format,
               std::span<const WrittenPart> written = {});

  /// The name of the main part, when the package can be read at all.
  std::optional<std::string> open(std::string_view usual_main_part);
  /// The XML of a part without which the file is broken, when it is there and well-formed.
  std::optional<std::string> required_part(std::string_view name);
  /// Warns of the parts of these kinds that `part` names and that are missing or malformed.
  void check_related(std::string_view part, std::initializer_list<std::string_view> kinds);

  void add(Severity severity, std::string_view code, std::string_view message);
  const base::ZipReader& archive() const { return *archive_; }

  IntegrityReport report;

 private:
  std::optional<std::string> checked_part(std::string_view name, Severity severity);

  /// The text of a part that is well-formed.
  Result<std::string> read_sound(const std::string& entry) const;

  Result<base::ZipReader> archive_;
  /// The archive's entries by the name that Office compares, made when first asked for: each part
  /// that is missing would otherwise look through every entry again.
  std::optional<std::map<std::string, std::string>> compared_names_;
  std::string_view format_;
  std::span<const WrittenPart> written_;
};

/// Whether a part's text is well-formed XML, or why not.
Result<> check_well_formed(std::string_view xml);
/// The local name of the root element of well-formed XML.
std::string_view root_name(std::string_view xml);

}  // namespace velmar_desktop::tools::integrity
