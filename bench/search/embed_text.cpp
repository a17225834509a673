// Prints the token ids and the vector of a text, so that a model can be checked against a peer.

#include <fmt/ranges.h>

#include "search/embedder/embedder.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() != 3 || (args[1] != "query" && args[1] != "passage")) {
    fmt::print(stderr, "usage: embed-text MODEL_FOLDER query|passage TEXT\n");
    return 2;
  }
  const auto print = [&]() -> Result<> {
    const auto embedder = TRY(velmar_desktop::search::embedder::Embedder::create(args[0]));
    const bool is_query = args[1] == "query";
    const auto vector = TRY(embedder.embed(args[2], is_query));
    std::vector<std::uint32_t> ids;
    for (const auto& token : embedder.tokenize(args[2], is_query)) ids.push_back(token.id);
    fmt::print("{{\"ids\": {}, \"vector\": {}}}\n", ids, vector);
    return {};
  };
  const auto printed = print();
  if (!printed) fmt::print(stderr, "{}\n", printed.error());
  return printed ? 0 : 1;
}
