#pragma once

/// The backend's web search.

#include "backend/client.h"

namespace velmar_desktop::backend {

inline constexpr std::chrono::seconds SEARCH_LIMIT{45};

/// The request for an input in the shape of the `web_search` tool's. Fails without a query.
Result<Json> search_request(const Json& input);

/// One attempt, within `SEARCH_LIMIT`.
base::http::Outcome<Reply> post_search(const Client& client, const Json& request,
                                       std::stop_token stop);

/// Stands between an answer's text and its sources, which follow as lines "- title (url)".
inline constexpr std::string_view SOURCES_MARKER = "\n\nSources:";

/// A successful answer as the model reads it.
std::string render_search_answer(const Json& answer, std::string_view missing_title);

}  // namespace velmar_desktop::backend
