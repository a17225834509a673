#include "documents/integrity/package_check.h"

namespace velmar_desktop::tools::integrity {
namespace {

IntegrityReport validate(Result<base::ZipReader> archive,
                         std::span<const base::ZipEntry> written = {}) {
  PackageCheck check(std::move(archive), "DOCX", written);
  const auto main = check.open("word/document.xml");
  const auto xml = main ? check.required_part(*main) : std::nullopt;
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

IntegrityReport validate_docx_bytes(std::string bytes, std::span<const base::ZipEntry> written) {
  return validate(base::ZipReader::from_bytes(std::move(bytes)), written);
}

}  // namespace velmar_desktop::tools::integrity
