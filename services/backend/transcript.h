#pragma once

#include "base/json.h"

namespace velmar_services {

/// A conversation as one text, for a model that is to read it and not to continue it. Thinking and
/// the data of images are left out, and what is too long for a model loses its middle.
std::string transcript(std::span<const Json> messages);

}  // namespace velmar_services
