#pragma once

#include <cstdint>
#include <string_view>

namespace velmar_desktop::tools::ooxml {

/// How a table or a sheet is written as text.
enum class TableMode : std::uint8_t { Markdown, Structured, Skip };

/// The mode that a tool's input names; Markdown for any other word.
constexpr TableMode table_mode_named(std::string_view name) {
  if (name == "skip") return TableMode::Skip;
  return name == "structured" ? TableMode::Structured : TableMode::Markdown;
}

}  // namespace velmar_desktop::tools::ooxml
