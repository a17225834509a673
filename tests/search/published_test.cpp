// Search on the weights of a published model, which tests/search/published.sh fetches and names.
// The references are sentence-transformers' vectors of the same texts (scripts/search-references).

#include <cstdlib>

#include "base/text.h"
#include "documents/cache/doc_cache.h"
#include "search/embedder/embedder.h"
#include "search/indexed_workspace.h"
#include "support/matchers.h"
#include "tools/search/workspace_search.h"

namespace velmar_desktop::search {
namespace {

using namespace support;
using namespace testing;

// Each test runs only when the environment names a model folder; a skip in SetUp keeps the test's
// body from running. Setting `model` makes start() use that folder in place of the small model.
class PublishedModel : public IndexedWorkspace {
 protected:
  void SetUp() override {
    const char* folder = std::getenv("VELMAR_PUBLISHED_MODEL");
    if (folder == nullptr) GTEST_SKIP() << "no published model named";
    model = folder;
  }
};

// Vectors of different sizes yield 0, so a wrong dimension fails the threshold and is not compared
// in part. A vector of zeros yields NaN, which fails it too.
double cosine(const embedder::Vector& a, const std::vector<double>& b) {
  double dot = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    dot += a[i] * b[i];
    // Widened before multiplying, so the product is not rounded to float.
    aa += double{a[i]} * a[i];
    bb += b[i] * b[i];
  }
  return a.size() == b.size() ? dot / std::sqrt(aa * bb) : 0;
}

TEST_F(PublishedModel, AgreesWithTheReferenceVectors) {
  // The folder's last component names the references: a model in models/abc is checked against
  // abc.json. A trailing slash would leave that component empty.
  const auto file = source_dir() / "tests/search/published" / (model.filename().native() + ".json");
  // A model without references would pass the test unchecked.
  ASSERT_TRUE(base::path_exists(file))
      << "no reference vectors for " << model.filename()
      << ": scripts/search-references writes them, with the model's name on the hub";
  const auto references = json(base::read_text(file).value());
  const auto embedder = embedder::Embedder::create(model).value();

  std::vector<std::string> texts;
  for (const auto& entry : references["texts"]) texts.push_back(entry["text"].get<std::string>());
  const auto vectors = embedder.embed_batch(texts, false).value();
  // The loop below indexes `vectors` by the position of the text.
  ASSERT_EQ(vectors.size(), texts.size());
  // Starts at the highest value a cosine can have, so the first lower agreement replaces it.
  double worst = 1;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto& entry = references["texts"][i];
    const auto agreement = cosine(vectors[i], entry["vector"].get<std::vector<double>>());
    EXPECT_GE(agreement, 0.9999) << entry["name"].get<std::string>();
    worst = std::min(worst, agreement);
  }
  // The path for a single text is held to the same reference as the batch.
  const auto one = embedder.embed(texts.front(), false).value();
  EXPECT_GE(cosine(one, references["texts"][0]["vector"].get<std::vector<double>>()), 0.9999);
  fmt::print("Worst cosine against sentence-transformers over {} texts: {:.9f}\n", texts.size(),
             worst);
}

TEST_F(PublishedModel, RanksTheWantedWordFilesFirstAcrossLanguages) {
  // German, Russian, Chinese, French and Spanish texts, while the queries below are English, so
  // the ranking has to come from meaning more than from shared words.
  const std::pair<const char*, const char*> documents[] = {
      {"leases/mietvertrag.docx",
       "Der Mieter zahlt die Miete monatlich im Voraus an den Vermieter."},
      {"finance/otchet.docx",
       "Выручка компании за третий квартал выросла на двенадцать процентов."},
      {"staff/holidays.docx", "员工每年享有二十天带薪年假。"},
      {"it/securite.docx",
       "Changez votre mot de passe tous les quatre-vingt-dix jours et activez la double "
       "authentification."},
      {"travel/viajes.docx",
       "Los gastos de viaje se reembolsan presentando los recibos originales."},
  };
  for (const auto& [path, text] : documents) write_document(path, text);
  // The queries need the finished index, so this waits for the ready status.
  start_and_scan();

  const std::pair<const char*, const char*> queries[] = {
      {"monthly rent paid to the landlord", "leases/mietvertrag.docx"},
      {"quarterly revenue growth", "finance/otchet.docx"},
      {"paid annual leave days", "staff/holidays.docx"},
      {"password security rules", "it/securite.docx"},
      {"reimbursement of travel expenses", "travel/viajes.docx"},
  };
  for (const auto& [query, wanted] : queries) {
    // Each query gets a document cache of its own, so none profits from what an earlier one left
    // there.
    const auto result = tools::workspace_search::WorkspaceSearch().execute(
        {{"query", query}, {"mode", "semantic"}}, {.workspace = ws.root(),
                                                   .doc_cache = tools::doc_cache::new_doc_cache(),
                                                   .search_engine = engine});
    // Only the first place counts: for the rent query the result must contain a blank line
    // followed by "1. [leases/mietvertrag.docx]".
    EXPECT_THAT(result.content, ContainsRegex(fmt::format("\n\n1\\. \\[{}\\]", wanted))) << query;
  }
}

}  // namespace
}  // namespace velmar_desktop::search
