#pragma once

#include <string_view>
#include <vector>

#include "docproc/model.h"

namespace docproc::extract::entity {

/// The dates, amounts, percentages, addresses, telephone numbers and references in `text`, ordered
/// by their start. Entities of different kinds may overlap.
std::vector<model::Entity> extract_entities(std::string_view text);

/// A paragraph of `text` with the entities found in it.
model::Paragraph paragraph_with_entities(
    std::string_view text, model::ParagraphStyle style = model::ParagraphStyle::Normal);

/// Reads a number whose digits may be grouped by commas and spaces; 0 when it does not read.
double parse_money_amount(std::string_view text);

}  // namespace docproc::extract::entity
