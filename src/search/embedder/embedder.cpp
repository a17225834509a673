/*
 * Loads the tokenizer and the encoder from one folder and runs texts through both. A text gets its
 * role as a prefix, becomes tokens and then one vector. A batch is tokenised in parallel, packed
 * into groups of neighbours and encoded group by group, and the results are joined in the order of
 * the input.
 */
#include "search/embedder/embedder.h"

#include <algorithm>
#include <thread>

#include "base/log.h"
#include "base/tasks.h"

namespace velmar_desktop::search::embedder {
namespace {

constexpr base::Logger LOG("velmar_desktop::search::embedder");

constexpr std::size_t MAX_TOKENS = 512;
/// Enough rows for an efficient matrix product, and few enough to keep every core busy.
constexpr std::size_t TOKENS_PER_GROUP = 192;

/// Runs of neighbours, each of which goes through the encoder as one matrix.
std::vector<std::span<const Encoding>> pack(std::span<const Encoding> rest) {
  std::vector<std::span<const Encoding>> groups;
  while (!rest.empty()) {
    std::size_t count = 0;
    // The total is tested before a text is added, so each group holds at least one text and may
    // exceed the target. Texts of 100, 80, 30 and 200 tokens give the groups 100 + 80 + 30 and
    // 200.
    for (std::size_t tokens = 0; count < rest.size() && tokens < TOKENS_PER_GROUP; ++count) {
      tokens += rest[count].size();
    }
    groups.push_back(rest.first(count));
    rest = rest.subspan(count);
  }
  return groups;
}

}  // namespace

Result<Embedder> Embedder::create(const fs::path& folder) {
  const auto weights_file = folder / "model.safetensors";
  const auto config_file = folder / "config.json";
  const auto tokenizer_file = folder / "tokenizer.json";
  for (const auto& [name, file] :
       {std::pair{"Model", weights_file}, {"Config", config_file}, {"Tokenizer", tokenizer_file}}) {
    if (!base::path_exists(file)) return fail("{} not found: {}", name, base::path_text(file));
  }
  LOG.info("Embedder device: Cpu");

  const auto text = TRY(with_context(base::read_text(config_file), "Failed to read config.json"));
  const auto config = TRY(with_context(BertConfig::parse(text), "Failed to parse config.json"));
  auto weights = TRY(with_context(Weights::open(weights_file), "Failed to load model weights"));
  // Callers rely on DIMENSIONS as the length of each vector, so another model size is refused
  // before the encoder is built.
  if (config.hidden_size != DIMENSIONS) {
    return fail("Failed to build BertModel: the hidden size is not {}", DIMENSIONS);
  }
  auto model =
      TRY(with_context(BertModel::create(std::move(weights), config), "Failed to build BertModel"));
  auto tokenizer = TRY(with_context(Tokenizer::open(tokenizer_file), "Failed to load tokenizer"));
  // Must follow the opening of the tokenizer, since the special tokens read there are subtracted
  // from the limit.
  TRY(with_context(tokenizer.set_truncation(MAX_TOKENS), "Failed to set truncation"));
  return Embedder(std::move(model), std::move(tokenizer));
}

Encoding Embedder::tokenize(std::string_view text, bool is_query) const {
  // E5 models expect one of these prefixes. It uses up some of the token limit.
  return tokenizer_.encode(fmt::format("{}: {}", is_query ? "query" : "passage", text));
}

Result<Vector> Embedder::embed(std::string_view text, bool is_query,
                               const std::stop_token& stop) const {
  const auto encoding = tokenize(text, is_query);
  auto vectors = TRY(with_context(model_.encode({&encoding, 1}, stop), "Model inference failed"));
  return std::move(vectors.front());
}

Result<std::vector<Vector>> Embedder::embed_batch(std::span<const std::string> texts, bool is_query,
                                                  const std::stop_token& stop) const {
  // The core count may be reported as 0 when it is unknown.
  const auto threads = std::max(1U, std::thread::hardware_concurrency());
  std::vector<Encoding> encodings(texts.size());
  base::parallel_for(texts.size(), threads,
                     [&](std::size_t i) { encodings[i] = tokenize(texts[i], is_query); });

  // The groups are views into the encodings, which must therefore stay unchanged until the encoder
  // is done. Each task writes only the slot of its own index, so no lock is needed.
  const auto groups = pack(encodings);
  std::vector<Result<std::vector<Vector>>> results(groups.size());
  base::parallel_for(groups.size(), threads,
                     [&](std::size_t i) { results[i] = model_.encode(groups[i], stop); });

  std::vector<Vector> vectors;
  for (auto& result : results) {
    // The first failed group in input order decides the error, and the vectors of the others are
    // dropped.
    auto group = TRY(with_context(std::move(result), "Batch inference failed"));
    std::ranges::move(group, std::back_inserter(vectors));
  }
  return vectors;
}

}  // namespace velmar_desktop::search::embedder
