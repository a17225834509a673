/*
 * Turns tokenized texts into one unit-length vector each with a BERT encoder, computed through
 * BLAS and Eigen. Creating a model looks up every tensor by name and shape, so that encoding only
 * follows pointers into the weights. Encoding checks the tokens, packs all texts into one matrix
 * without padding, adds up their embeddings and sends that matrix through the layers, which change
 * it in place. The rows of a text stay together and in order throughout, and both attention and
 * pooling find them by counting text lengths.
 */
#include "search/embedder/bert.h"

#include <mutex>
#include <numbers>

#include <Eigen/Core>
#include <cblas.h>
#include <unsupported/Eigen/SpecialFunctions>

#include "base/json.h"

namespace velmar_desktop::search::embedder {
namespace {

/// One row for each token.
using Matrix = Eigen::Array<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Row = Eigen::Map<const Eigen::Array<float, 1, Eigen::Dynamic>>;
using Affine = BertModel::Affine;

/// Keeps the product of two sizes far from an overflow.
constexpr std::uint64_t MAX_SIZE = 1 << 24;
/// Below this, a power of e is a denormal number, on which processors are very slow.
constexpr float MIN_EXPONENT = -60;

// A missing field counts as 0 and so fails like a zero or an oversized one; later divisions and
// casts to int rely on this range.
Result<std::size_t> size_field(const Json& config, std::string_view key) {
  const auto size = base::get_u64(config, key).value_or(0);
  if (size == 0 || size > MAX_SIZE) return fail("missing or invalid field `{}`", key);
  return size;
}

// A view into the table, not a copy. The index is not checked here, so callers must have done it.
Row row_of(const float* table, std::size_t index, std::size_t width) {
  return {table + index * width, static_cast<Eigen::Index>(width)};
}

// Computes in * transposed weight + bias for all rows at once. The weight holds one row per
// output, hence the transposition. `out` must be another matrix than `in`, since it is resized and
// filled before `in` is read.
void apply_linear(const Affine& map, const Matrix& in, Matrix& out) {
  const auto inputs = static_cast<int>(in.cols());
  const auto outputs = static_cast<int>(map.outputs);
  out.resize(in.rows(), outputs);
  // Every row starts as the bias, and the product's last factor of 1 adds to it instead of
  // overwriting it.
  out.rowwise() = row_of(map.bias, 0, map.outputs);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(in.rows()), outputs, inputs,
              1, in.data(), inputs, map.weight, inputs, 1, out.data(), outputs);
}

void apply_norm(const Affine& norm, float epsilon, Matrix& states) {
  const auto scale = row_of(norm.weight, 0, norm.outputs);
  const auto shift = row_of(norm.bias, 0, norm.outputs);
  for (auto row : states.rowwise()) {
    row -= row.mean();
    // The mean is already subtracted, so the mean square is the variance. Epsilon, where above
    // zero, keeps a row of equal values from dividing by zero.
    const float factor = 1 / std::sqrt(row.square().mean() + epsilon);
    row = row * factor * scale + shift;
  }
}

void apply_softmax(Matrix& scores) {
  for (auto row : scores.rowwise()) {
    // With the largest score subtracted, the largest power is 1, so nothing overflows and the sum
    // is at least 1. Scores 1000 and 999 become 1 and 0.368, then 0.731 and 0.269.
    const float largest = row.maxCoeff();
    row = (row - largest).max(MIN_EXPONENT).exp();
    row *= 1 / row.sum();
  }
}

/// The states of packed texts on their way through the layers.
class Pass {
 public:
  Pass(const BertConfig& config, std::span<const Encoding> texts, Matrix& states)
      : config_(config), texts_(texts), states_(states) {}

  // Attention comes first, then the widening step, and each adds its result to the states and
  // normalizes them. The linear maps treat each token alone, so they run over all texts at once;
  // only attention has to go text by text.
  void apply(const BertModel::Layer& layer) {
    apply_linear(layer.query, states_, queries_);
    apply_linear(layer.key, states_, keys_);
    apply_linear(layer.value, states_, values_);
    context_.resizeLike(states_);
    Eigen::Index first = 0;
    for (const auto& text : texts_) {
      const auto length = static_cast<int>(text.size());
      // An empty text has no rows, and at the end of the matrix its first row would lie out of
      // range.
      if (length > 0) attend(first, length);
      first += length;
    }
    add_and_norm(layer.attention_output, context_, layer.attention_norm);

    apply_linear(layer.intermediate, states_, wide_);
    // The exact GELU, x * (1 + erf(x / sqrt 2)) / 2: 1 becomes about 0.841, and -1 about -0.159.
    wide_ = wide_ * 0.5F * (1 + (wide_ * (1 / std::numbers::sqrt2_v<float>)).erf());
    add_and_norm(layer.output, wide_, layer.output_norm);
  }

 private:
  /// The tokens of one text see only each other.
  void attend(Eigen::Index first, int length) {
    // A head is a slice of columns, reached by offset without copying: with a hidden size of 384
    // and 12 heads, slices of 32 columns start at 0, 32 and so on to 352. The stride stays the
    // full row.
    const auto stride = static_cast<int>(config_.hidden_size);
    const auto width = static_cast<int>(config_.hidden_size / config_.num_attention_heads);
    const float scale = 1 / std::sqrt(static_cast<float>(width));
    scores_.resize(length, length);
    for (int head = 0; head < stride; head += width) {
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, length, length, width, scale,
                  &queries_(first, head), stride, &keys_(first, head), stride, 0, scores_.data(),
                  length);
      // Row i now holds the shares that token i takes from each token of its text, adding up to 1.
      apply_softmax(scores_);
      // The factor 0 overwrites this head's columns, which matters because the context was resized
      // without being filled. The heads together cover every column.
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, length, width, length, 1,
                  scores_.data(), length, &values_(first, head), stride, 0, &context_(first, head),
                  stride);
    }
  }

  void add_and_norm(const Affine& map, const Matrix& in, const Affine& norm) {
    apply_linear(map, in, change_);
    states_ += change_;
    apply_norm(norm, config_.layer_norm_eps, states_);
  }

  const BertConfig& config_;
  std::span<const Encoding> texts_;
  Matrix& states_;
  Matrix queries_, keys_, values_, scores_, context_, wide_, change_;
};

// Dividing by the token count would not change the direction, so the normalized sum equals the
// normalized mean. An empty text adds no rows and takes none from the next text.
std::vector<Vector> pool(const Matrix& states, std::span<const Encoding> texts) {
  std::vector<Vector> vectors;
  Eigen::Index next = 0;
  for (const auto& text : texts) {
    Eigen::Map<Eigen::RowVectorXf> sum(vectors.emplace_back(states.cols()).data(), states.cols());
    for (std::size_t i = 0; i < text.size(); ++i) sum += states.row(next++).matrix();
    sum.normalize();
  }
  return vectors;
}

}  // namespace

Result<BertConfig> BertConfig::parse(std::string_view json_text) {
  const auto json = TRY(base::parse_json(json_text));
  BertConfig config;
  config.vocab_size = TRY(size_field(json, "vocab_size"));
  config.hidden_size = TRY(size_field(json, "hidden_size"));
  config.num_hidden_layers = TRY(size_field(json, "num_hidden_layers"));
  config.num_attention_heads = TRY(size_field(json, "num_attention_heads"));
  config.intermediate_size = TRY(size_field(json, "intermediate_size"));
  config.max_position_embeddings = TRY(size_field(json, "max_position_embeddings"));
  config.type_vocab_size = TRY(size_field(json, "type_vocab_size"));
  config.model_type = base::string_or(json, "model_type", "bert");
  const auto epsilon = base::get_double(json, "layer_norm_eps");
  if (!epsilon || *epsilon < 0) return fail("missing or invalid field `layer_norm_eps`");
  config.layer_norm_eps = static_cast<float>(*epsilon);

  // Attention steps through the columns by whole heads, and a remainder would take the last one
  // past the end of the row.
  if (config.hidden_size % config.num_attention_heads != 0) {
    return fail("the hidden size is no multiple of the number of heads");
  }
  // A missing activation is refused, while a missing position type below counts as absolute.
  if (base::get_string(json, "hidden_act") != "gelu") return fail("unsupported `hidden_act`");
  if (base::string_or(json, "position_embedding_type", "absolute") != "absolute") {
    return fail("unsupported `position_embedding_type`");
  }
  return config;
}

Result<BertModel> BertModel::create(Weights weights, const BertConfig& config) {
  // The library ends its own threads at every fork(2), which would hang a product that they are
  // computing. Our callers spread texts over threads instead.
  static std::once_flag once;
  std::call_once(once, openblas_set_num_threads, 1);

  BertModel model(std::move(weights), config);
  TRY(model.find_tensors());
  return model;
}

Result<> BertModel::find_tensors() {
  const std::string words = "embeddings.word_embeddings.weight";
  const auto prefixed = config_.model_type + ".";
  // Some weight files put the model type before each name, as in
  // `bert.embeddings.word_embeddings.weight`. The word table alone decides which form is used for
  // all the others.
  const auto prefix = weights_.contains(prefixed + words) ? prefixed : "";
  const auto hidden = config_.hidden_size;
  words_ = TRY(weights_.tensor(prefix + words, {config_.vocab_size, hidden}));
  positions_ = TRY(weights_.tensor(prefix + "embeddings.position_embeddings.weight",
                                   {config_.max_position_embeddings, hidden}));
  types_ = TRY(weights_.tensor(prefix + "embeddings.token_type_embeddings.weight",
                               {config_.type_vocab_size, hidden}));
  embedding_norm_ = TRY(find_affine(prefix + "embeddings.LayerNorm", {hidden}));
  for (std::size_t i = 0; i < config_.num_hidden_layers; ++i) {
    layers_.push_back(TRY(find_layer(fmt::format("{}encoder.layer.{}.", prefix, i))));
  }
  return {};
}

// The first dimension is the number of outputs and so the length of the bias. A norm has a single
// dimension, its weight being one factor per column.
Result<Affine> BertModel::find_affine(const std::string& name,
                                      const std::vector<std::uint64_t>& shape) {
  const auto* weight = TRY(weights_.tensor(name + ".weight", shape));
  const auto* bias = TRY(weights_.tensor(name + ".bias", {shape.front()}));
  return Affine{weight, bias, shape.front()};
}

Result<BertModel::Layer> BertModel::find_layer(const std::string& prefix) {
  const auto hidden = config_.hidden_size;
  const auto wide = config_.intermediate_size;
  Layer layer;
  layer.query = TRY(find_affine(prefix + "attention.self.query", {hidden, hidden}));
  layer.key = TRY(find_affine(prefix + "attention.self.key", {hidden, hidden}));
  layer.value = TRY(find_affine(prefix + "attention.self.value", {hidden, hidden}));
  layer.attention_output = TRY(find_affine(prefix + "attention.output.dense", {hidden, hidden}));
  layer.attention_norm = TRY(find_affine(prefix + "attention.output.LayerNorm", {hidden}));
  layer.intermediate = TRY(find_affine(prefix + "intermediate.dense", {wide, hidden}));
  layer.output = TRY(find_affine(prefix + "output.dense", {hidden, wide}));
  layer.output_norm = TRY(find_affine(prefix + "output.LayerNorm", {hidden}));
  return layer;
}

// Encoding reads the embedding tables through bare pointers, so each id, type and position must be
// in range beforehand. A text of exactly the maximum length passes, as its last position is one
// less.
Result<> BertModel::check(const Encoding& text) const {
  if (text.size() > config_.max_position_embeddings) {
    return fail("{} tokens are more than the model has positions", text.size());
  }
  for (const auto& token : text) {
    if (token.id >= config_.vocab_size || token.type >= config_.type_vocab_size) {
      return fail("token {} of type {} is not in the model", token.id, token.type);
    }
  }
  return {};
}

Result<std::vector<Vector>> BertModel::encode(std::span<const Encoding> texts,
                                              const std::stop_token& stop) const {
  std::size_t tokens = 0;
  for (const auto& text : texts) {
    TRY(check(text));
    tokens += text.size();
  }
  const auto hidden = config_.hidden_size;
  // Texts of 3 and 2 tokens take rows 0 to 2 and 3 to 4. Positions start again at 0 for each text.
  Matrix states(tokens, hidden);
  Eigen::Index next = 0;
  for (const auto& text : texts) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      states.row(next++) = row_of(words_, text[i].id, hidden) +
                           row_of(types_, text[i].type, hidden) + row_of(positions_, i, hidden);
    }
  }
  apply_norm(embedding_norm_, config_.layer_norm_eps, states);

  Pass pass(config_, texts, states);
  for (const auto& layer : layers_) {
    // A stop is noticed only between layers; one that has begun is finished.
    if (stop.stop_requested()) return std::unexpected(CANCELLED);
    pass.apply(layer);
  }
  // Checked before pooling, so that no such value ends up in a returned vector.
  if (!states.allFinite()) return fail("the weights give values that are not numbers");
  return pool(states, texts);
}

}  // namespace velmar_desktop::search::embedder
