#pragma once

/// Checks of Office files before they replace a user's file. None of them fails: what cannot be
/// read is a finding.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"
#include "base/zip.h"

namespace velmar_desktop::tools::integrity {

enum class Severity { Critical, Warning, Info };

struct IntegrityIssue {
  Severity severity;
  std::string code;
  std::string message;
};

struct IntegrityReport {
  /// Callers search reports for a few words, so a name from the file cannot bring those in.
  void add(Severity severity, std::string code, std::string_view message);
  bool has_critical() const;
  /// The critical issues and the warnings, as an addition to a tool's answer.
  std::optional<std::string> to_tool_warnings() const;

  std::vector<IntegrityIssue> issues;
};

/// A part whose text has just been written, and whether that text is well-formed XML.
struct WrittenPart {
  const base::ZipEntry* entry;
  Result<> well_formed;
};

IntegrityReport validate_docx(const fs::path& path);
/// Judges texts that are about to be packed; it may run while they are.
std::vector<WrittenPart> check_written(std::span<const base::ZipEntry> parts);
/// For a package that is not on the disk yet. The parts in `written` are the texts that were just
/// packed into it: they keep their verdict rather than being inflated and read once more.
IntegrityReport validate_docx_bytes(std::string bytes, std::span<const WrittenPart> written = {});
IntegrityReport validate_xlsx(const fs::path& path);

/// A warning when a workbook holds mostly literal values and few formulas.
std::optional<std::string> check_hardcode_ratio(const fs::path& path);

}  // namespace velmar_desktop::tools::integrity
