/*
 * Checks a Word package from a file or from bytes and reports what is wrong with it. Both ways
 * lead to validate(), which opens the main part, checks its root element and then the parts
 * related to it, collecting the findings in one report.
 */
#include "documents/integrity/package_check.h"

namespace velmar_desktop::tools::integrity {
namespace {

IntegrityReport validate(Result<base::ZipReader> archive,
                         std::span<const WrittenPart> written = {}) {
  PackageCheck check(std::move(archive), "DOCX", written);
  const auto main = check.open("word/document.xml");
  const auto xml = main ? check.required_part(*main) : std::nullopt;
  // Without the main part there is nothing to follow to the others.
  if (!xml) return check.report;

  if (root_name(*xml) != "document")
    check.add(Severity::Critical, "MALFORMED_PART", *main + " is not a Word document");
  check.check_related(*main, {"styles", "numbering", "settings", "header", "footer", "comments",
                              "footnotes", "endnotes"});
  return check.report;
}

}  // namespace

IntegrityReport validate_docx(const fs::path& path) {
  return validate(base::ZipReader::open(path));
}

std::vector<WrittenPart> check_written(std::span<const base::ZipEntry> parts) {
  std::vector<WrittenPart> checked;
  // Each result points to its entry, so `parts` has to outlive the results.
  for (const auto& part : parts) checked.push_back({&part, check_well_formed(part.bytes)});
  return checked;
}

IntegrityReport validate_docx_bytes(std::string bytes, std::span<const WrittenPart> written) {
  return validate(base::ZipReader::from_bytes(std::move(bytes)), written);
}

}  // namespace velmar_desktop::tools::integrity
