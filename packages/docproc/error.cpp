/*
 * Turns an error into text, with the prefix found at the index of its kind.
 */
#include "docproc/error.h"

#include <array>
#include <utility>

namespace docproc::error {

std::string DocprocError::to_string() const {
  // Must follow the order of `Kind`: `Io` is 5, hence "io error: ".
  constexpr std::array PREFIXES{
      "parse error: ",      "unsupported format: ", "invalid input: ", "template error: ",
      "validation error: ", "io error: ",           "json error: ",    "regex error: "};
  return PREFIXES[std::to_underlying(kind)] + message;
}

}  // namespace docproc::error
