#pragma once

#include <span>
#include <stop_token>
#include <vector>

#include "search/embedder/tokenizer.h"
#include "search/embedder/weights.h"

namespace velmar_desktop::search::embedder {

using Vector = std::vector<float>;

struct BertConfig {
  static Result<BertConfig> parse(std::string_view json_text);

  std::size_t vocab_size = 0;
  std::size_t hidden_size = 0;
  std::size_t num_hidden_layers = 0;
  std::size_t num_attention_heads = 0;
  std::size_t intermediate_size = 0;
  std::size_t max_position_embeddings = 0;
  std::size_t type_vocab_size = 0;
  float layer_norm_eps = 0;
  std::string model_type;
};

/// A BERT encoder in 32-bit floats. Several threads may use one at once.
class BertModel {
 public:
  static Result<BertModel> create(Weights weights, const BertConfig& config);

  /// For each text the mean of its last hidden states, scaled to length 1; zeros for a text
  /// without tokens. The texts' tokens are packed without filler and computed on this thread.
  Result<std::vector<Vector>> encode(std::span<const Encoding> texts,
                                     const std::stop_token& stop) const;

  /// A linear map or a layer norm.
  struct Affine {
    const float* weight = nullptr;
    const float* bias = nullptr;
    std::size_t outputs = 0;
  };
  struct Layer {
    Affine query, key, value, attention_output, attention_norm;
    Affine intermediate, output, output_norm;
  };

 private:
  BertModel(Weights weights, BertConfig config)
      : weights_(std::move(weights)), config_(std::move(config)) {}
  Result<> find_tensors();
  Result<Affine> find_affine(const std::string& name, const std::vector<std::uint64_t>& shape);
  Result<Layer> find_layer(const std::string& prefix);
  Result<> check(const Encoding& text) const;

  Weights weights_;
  BertConfig config_;
  const float* words_ = nullptr;
  const float* positions_ = nullptr;
  const float* types_ = nullptr;
  Affine embedding_norm_;
  std::vector<Layer> layers_;
};

}  // namespace velmar_desktop::search::embedder
