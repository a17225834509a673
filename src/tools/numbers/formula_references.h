#pragma once

#include <string_view>
#include <vector>

namespace velmar_desktop::tools::xlsx_validate {

/// The texts such as "B7" by which a formula names cells of its own sheet, from left to right. Of a
/// range they are its corners; "$B$7" and "b7" are not seen.
std::vector<std::string_view> references_in(std::string_view formula, std::string_view sheet_name);

}  // namespace velmar_desktop::tools::xlsx_validate
