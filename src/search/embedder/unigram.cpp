/*
 * Cuts a word into vocabulary pieces so that the sum of their scores is as high as possible.
 * Creation checks the vocabulary and derives the score of unknown characters from it. A cut then
 * goes through the word once, keeps the best last piece for each end, and follows these steps back
 * from the end.
 */
#include "search/embedder/unigram.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"

namespace velmar_desktop::search::embedder {
namespace {

/// How far an unknown character scores below the rarest piece.
constexpr double UNKNOWN_PENALTY = 10;

/// The last piece of the best cut that ends at some byte.
struct Step {
  // Tells an end that no piece has reached from one whose score is really 0.
  bool reached = false;
  double score = 0;
  std::size_t start = 0;
  std::uint32_t id = 0;
};

}  // namespace

Result<Unigram> Unigram::create(const Json& model) {
  const auto type = base::string_or(model, "type", "Unigram");
  if (type != "Unigram") return fail("unsupported model '{}'", type);
  if (base::get_bool(model, "byte_fallback") == true) return fail("unsupported `byte_fallback`");
  const auto vocabulary = base::get_array(model, "vocab");
  const auto unknown_id = base::get_u64(model, "unk_id");
  if (!unknown_id || *unknown_id >= vocabulary.size()) return fail("missing or invalid `unk_id`");

  Unigram unigram;
  unigram.pieces_.reserve(vocabulary.size());
  double lowest = std::numeric_limits<double>::max();
  for (std::uint32_t id = 0; id < vocabulary.size(); ++id) {
    const auto pair = base::as_array(vocabulary[id]);
    const auto text = pair.size() == 2 ? base::as_string(pair[0]) : std::nullopt;
    const auto score = text ? base::as_double(pair[1]) : std::nullopt;
    if (!text || !score) return fail("invalid vocabulary entry {}", id);
    // If a text occurs twice, the later id and score win.
    unigram.pieces_.insert_or_assign(std::string(*text), Piece{id, *score});
    unigram.longest_piece_ = std::max(unigram.longest_piece_, text->size());
    lowest = std::min(lowest, *score);
  }
  // The vocabulary has at least one entry here, so the lowest score is set. If it is -15, an
  // unknown character scores -25.
  unigram.unknown_ = {static_cast<std::uint32_t>(*unknown_id), lowest - UNKNOWN_PENALTY};
  return unigram;
}

std::vector<std::uint32_t> Unigram::cut(std::string_view word) const {
  std::vector<Step> best(word.size() + 1);
  const auto offer = [&](std::size_t start, std::size_t end, const Piece& piece) {
    const double score = best[start].score + piece.score;
    // With scores of -1 for "a", -2 for "b" and -2.5 for "ab", the word "ab" stays whole, since -1
    // - 2 is less than -2.5. On a tie the earlier offer stays, which is the one with the longer
    // last piece.
    if (!best[end].reached || score > best[end].score) best[end] = {true, score, start, piece.id};
  };
  const auto after = [&](std::size_t at) { return at + base::decode_char(word.substr(at)).size; };

  for (std::size_t start = 0; start < word.size(); start = after(start)) {
    for (auto end = start; end < word.size() && end - start <= longest_piece_;) {
      const bool is_first_character = end == start;
      end = after(end);
      const auto piece = pieces_.find(word.substr(start, end - start));
      if (piece != pieces_.end()) {
        offer(start, end, piece->second);
      } else if (is_first_character) {
        // This makes each character's end reachable, so the way back has no gaps.
        offer(start, end, unknown_);
      }
    }
  }

  std::vector<std::uint32_t> ids;
  for (auto end = word.size(); end > 0; end = best[end].start) {
    const auto id = best[end].id;
    // Neighbouring unknown characters merge into one id.
    if (id != unknown_.id || ids.empty() || ids.back() != id) ids.push_back(id);
  }
  std::ranges::reverse(ids);
  return ids;
}

}  // namespace velmar_desktop::search::embedder
