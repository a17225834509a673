#pragma once

#include <nlohmann/json_fwd.hpp>

/// A free-form value. Its objects are sorted by the bytes of their keys.
using Json = nlohmann::json;
/// A record. Its keys stay in the order in which they were added.
using OrderedJson = nlohmann::ordered_json;
