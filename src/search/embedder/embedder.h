#pragma once

#include "search/embedder/bert.h"

namespace velmar_desktop::search::embedder {

inline constexpr std::string_view MODEL_NAME = "multilingual-e5-small";
inline constexpr std::size_t DIMENSIONS = 384;

/// Turns texts into vectors of length 1, which lie close together when the meanings do. Only the
/// first 512 tokens of a text count. Several threads may use one at once.
class Embedder {
 public:
  /// `folder` holds model.safetensors, config.json and tokenizer.json.
  static Result<Embedder> create(const fs::path& folder);

  Result<Vector> embed(std::string_view text, bool is_query,
                       const std::stop_token& stop = {}) const;
  /// One vector for each text, in their order. The work is spread over all cores.
  Result<std::vector<Vector>> embed_batch(std::span<const std::string> texts, bool is_query,
                                          const std::stop_token& stop = {}) const;
  /// What the encoder is given for `text`.
  Encoding tokenize(std::string_view text, bool is_query) const;

 private:
  Embedder(BertModel model, Tokenizer tokenizer)
      : model_(std::move(model)), tokenizer_(std::move(tokenizer)) {}

  BertModel model_;
  Tokenizer tokenizer_;
};

}  // namespace velmar_desktop::search::embedder
