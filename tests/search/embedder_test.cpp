/*
 * Compares token ids and vectors with those that model.py computes for the same small model, then
 * damages copies of that model and checks the errors. The script is handed the embedder's own
 * token ids for the vectors, so a fault in tokenizing and one in the network show up in different
 * tests.
 */
#include "search/embedder/embedder.h"

#include "base/text.h"
#include "search/model.h"
#include "support/matchers.h"

namespace velmar_desktop::search::embedder {
namespace {

using namespace support;
using namespace testing;

Json ids_of(const Encoding& encoding) {
  auto ids = Json::array();
  for (const auto& token : encoding) ids.push_back(token.id);
  return ids;
}

TEST(Tokenizer, AgreesWithSentencePiece) {
  // The later texts stress normalization: combining marks in two orders, full-width letters, a
  // ligature, joined emoji and mixed white space.
  const std::vector<std::string> texts{"The tenant pays rent, every month.",
                                       "Договор аренды помещения",
                                       "租赁合同付款期限未知",
                                       "عقد الإيجار والدفع",
                                       "rent 😀😀 👨‍👩‍👧 deposit",
                                       "cafe\u0301 café a\u0308\u0323",
                                       "ｒｅｎｔ　２０２４ ﬁ",
                                       "the   tenant\t\r\n pays\u00a0rent"};
  std::vector<std::string> args{"ids", small_model()};
  args.insert(args.end(), texts.begin(), texts.end());
  const auto expected = json(model_script(args));
  const auto tokenizer = Tokenizer::open(small_model() / "tokenizer.json").value();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(ids_of(tokenizer.encode(texts[i])), expected[i]) << texts[i];
  }
  // Special tokens spelled out in a text become their own ids, 1 and 2, between the 0 and 2 that
  // enclose the encoding.
  EXPECT_EQ(ids_of(tokenizer.encode("<pad></s>")), json("[0, 1, 2, 2]"));
}

TEST(Embedder, AgreesWithAnIndependentComputation) {
  const auto embedder = Embedder::create(small_model()).value();
  // Very different lengths share one batch, from the empty text to one far over the token limit.
  const std::vector<std::string> texts{"", "the tenant pays", "договор 合同",
                                       std::string(3000, 'p'), "rent"};
  std::vector<std::string> args{"vectors", small_model()};
  for (const auto& text : texts) args.push_back(base::dump(ids_of(embedder.tokenize(text, false))));
  const auto expected = json(model_script(args));

  const auto vectors = embedder.embed_batch(texts, false).value();
  ASSERT_EQ(vectors.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_THAT(vectors[i], Pointwise(FloatNear(1e-5F), expected[i].get<Vector>())) << i;
  }
  // Alone or beside longer texts, a text must give the same vector.
  EXPECT_THAT(embedder.embed(texts[1], false).value(), Pointwise(FloatNear(1e-5F), vectors[1]));
  // The flag must matter: at least one component has to move by more than 1e-3.
  EXPECT_THAT(embedder.embed(texts[1], true).value(), Not(Pointwise(FloatNear(1e-3F), vectors[1])));
  // The cut keeps the closing token: 3000 letters end as 512 tokens, the last of them id 2.
  const auto cut = embedder.tokenize(texts[3], false);
  EXPECT_EQ(cut.size(), 512U);
  EXPECT_EQ(cut.back().id, 2U);
}

TEST(Embedder, NamesWhatIsWrongWithADamagedModel) {
  // Each row replaces every `from` in one file by `to`. The two edits of the weights keep the
  // length, so the header still ends where the file says it does.
  const struct {
    const char *file, *from, *to, *error;
  } cases[] = {
      {"config.json", "gelu", "\xff", "Failed to read config.json: "},
      {"config.json", "gelu", "relu", "Failed to parse config.json: unsupported `hidden_act`"},
      {"config.json", "128", "256", "Failed to build BertModel: encoder.layer.0.intermediate"},
      {"model.safetensors", "{", "[", "Failed to load model weights: "},
      {"model.safetensors", "[0, 6", "[9, 6", "does not lie within the file"},
      {"tokenizer.json", "Replace", "Other", "Failed to load tokenizer: unsupported normalizer"},
      {"tokenizer.json", "Unigram", "WordPiece", "unsupported model 'WordPiece'"},
  };
  for (const auto& [file, from, to, error] : cases) {
    TempWorkspace ws;
    // The folder is still empty here, which must be told apart from a damaged model.
    EXPECT_THAT(Embedder::create(ws.root()).error(), StartsWith("Model not found: "));
    fs::copy(small_model(), ws.root());
    ws.write(file, base::replace_all(ws.read(file).value(), from, to));
    EXPECT_THAT(Embedder::create(ws.root()).error(), HasSubstr(error));
  }
}

}  // namespace
}  // namespace velmar_desktop::search::embedder
