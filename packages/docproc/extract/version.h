#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

namespace docproc::extract::version {

/// The paths that are versions of one document (offer_v1.docx, Offer_final.pdf), in input order,
/// under their common base name ("offer"). Every group has at least two.
std::map<std::string, std::vector<std::string>> detect_version_groups(
    std::span<const std::string> paths);

}  // namespace docproc::extract::version
