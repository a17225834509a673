#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace docproc::extract {

/// The most frequent words that begin with a capital or consist of capitals and digits, the most
/// frequent first. Of equally frequent ones, the earlier comes first.
std::vector<std::string> key_terms(std::string_view text, std::size_t limit);

}  // namespace docproc::extract
