#pragma once

/// The bare words of a file, for searching: no structure, no formats, and no model is built.

#include <functional>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/result.h"

namespace velmar_desktop::search::extract {

/// The whole text of a PDF, Word, Excel or text file. That of a scanned PDF is empty.
Result<std::string> extract_full_text(const fs::path& path);
/// The same, from the file that `open` gives: the caller decides how the name is reached, and
/// `path` only tells the format.
Result<std::string> extract_full_text(const fs::path& path,
                                      const std::function<base::FileResult<base::File>()>& open);

/// The first 2,000 characters of a .pdf, .docx or .xlsx file; none when it gives no text.
std::optional<std::string> extract_text(const fs::path& path);
/// The same, from the file that `open` gives.
std::optional<std::string> extract_text(const fs::path& path,
                                        const std::function<base::FileResult<base::File>()>& open);

}  // namespace velmar_desktop::search::extract
