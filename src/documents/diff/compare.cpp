/*
 * Finds what changed between two lists of blocks, or between two texts word by word. `find_gaps`
 * serves both: it drops items that only one side has, runs an edit script over the rest and
 * returns the runs between matches. `compare` hands each gap to `Pairing`, which decides whether a
 * removed and an added block are one edited block, while `mark_changed_words` prints the gaps in
 * brackets among unchanged words. The changes point into the caller's blocks, which must outlive
 * them.
 */
#include "documents/diff/compare.h"

#include <algorithm>
#include <unordered_map>

#include <dtl/dtl.hpp>

#include "base/text.h"

namespace velmar_desktop::tools::diff {
namespace {

/// The share of words that two blocks have in common when one is taken for an edit of the other.
constexpr double MIN_LIKENESS = 0.5;
/// How many added blocks are tried as the new form of a removed one.
constexpr std::size_t LOOKAHEAD = 50;
constexpr std::size_t CONTEXT_WORDS = 8;

using Texts = std::vector<std::string_view>;

/// Indexes of a run that differs: [old_begin, old_end) became [new_begin, new_end).
struct Gap {
  std::size_t old_begin;
  std::size_t old_end;
  std::size_t new_begin;
  std::size_t new_end;
};

/// The texts of one side that the other has too, as numbers, and where they stand.
struct Candidates {
  std::vector<std::size_t> ids;
  std::vector<std::size_t> positions;
};

/// Leaving out what only one side has keeps the search quick for unrelated documents.
std::pair<Candidates, Candidates> candidates_of(const Texts& before, const Texts& after) {
  std::unordered_map<std::string_view, std::size_t> ids;
  // `emplace` leaves an existing entry alone, so equal texts share one number and the numbers run
  // from 0 without holes, as indexing `shared` needs.
  for (const auto text : before) ids.emplace(text, ids.size());
  std::vector<bool> shared(ids.size());
  Candidates old_side;
  Candidates new_side;
  for (std::size_t i = 0; i < after.size(); ++i) {
    const auto found = ids.find(after[i]);
    if (found == ids.end()) continue;
    shared[found->second] = true;
    new_side.ids.push_back(found->second);
    new_side.positions.push_back(i);
  }
  for (std::size_t i = 0; i < before.size(); ++i) {
    const auto id = ids[before[i]];
    if (!shared[id]) continue;
    old_side.ids.push_back(id);
    old_side.positions.push_back(i);
  }
  return {std::move(old_side), std::move(new_side)};
}

// For [A, B, C] against [A, X, C], B and X are left out of the search, A and C match at 0 and 2,
// and the gap is old [1, 2) and new [1, 2).
std::vector<Gap> find_gaps(const Texts& before, const Texts& after) {
  const auto [old_side, new_side] = candidates_of(before, after);
  dtl::Diff<std::size_t> script(old_side.ids, new_side.ids);
  script.compose();

  std::vector<Gap> gaps;
  Gap open{};
  const auto close_at = [&](std::size_t old_end, std::size_t new_end) {
    if (open.old_begin < old_end || open.new_begin < new_end) {
      gaps.push_back({open.old_begin, old_end, open.new_begin, new_end});
    }
    open = {.old_begin = old_end + 1, .new_begin = new_end + 1};
  };
  std::size_t old_at = 0;
  std::size_t new_at = 0;
  for (const auto& [id, step] : script.getSes().getSequence()) {
    if (step.type == dtl::SES_COMMON) {
      // Positions lead back from the shortened lists to the full ones, so the texts left out fall
      // inside the gaps.
      close_at(old_side.positions[old_at], new_side.positions[new_at]);
    }
    if (step.type != dtl::SES_ADD) ++old_at;
    if (step.type != dtl::SES_DELETE) ++new_at;
  }
  // The two ends act as a last match, which catches what follows the final common text.
  close_at(before.size(), after.size());
  return gaps;
}

Texts sorted_words(const Block& block) {
  auto words = base::split_whitespace(block.text);
  // Separators would count as shared words and make unrelated rows look alike.
  if (block.kind == Block::Kind::Row) std::erase(words, "|");
  std::ranges::sort(words);
  return words;
}

// Both lists must be sorted, as `set_intersection` requires. Lists of 4 and 6 words with 3 in
// common give 2 * 3 / 10 = 0.6. Two empty lists give 0 and never reach the division.
double share_in_common(const Texts& a, const Texts& b) {
  Texts common;
  std::ranges::set_intersection(a, b, std::back_inserter(common));
  return common.empty()
             ? 0
             : 2 * static_cast<double>(common.size()) / static_cast<double>(a.size() + b.size());
}

/// Pairs the blocks of one gap, keeping their order.
class Pairing {
 public:
  Pairing(std::span<const Block> before, std::span<const Block> after)
      : before_(before), after_(after) {
    for (const auto& block : before) old_words_.push_back(sorted_words(block));
    for (const auto& block : after) new_words_.push_back(sorted_words(block));
  }

  void append_to(std::vector<Change>& changes) const {
    std::size_t next = 0;
    for (std::size_t i = 0; i < before_.size(); ++i) {
      const auto partner = partner_of(i, next);
      // Added blocks passed over on the way to the partner are listed first. `next` never goes
      // back, so a later removed block cannot pair with an earlier added one.
      for (; partner && next < *partner; ++next) changes.push_back({nullptr, &after_[next]});
      changes.push_back({&before_[i], partner ? &after_[next++] : nullptr});
    }
    for (; next < after_.size(); ++next) changes.push_back({nullptr, &after_[next]});
  }

 private:
  double likeness(std::size_t old_index, std::size_t new_index) const {
    const auto& before = before_[old_index];
    const auto& after = after_[new_index];
    if (before.kind != after.kind) return 0;
    const bool same_label = !before.cells.empty() && !after.cells.empty() &&
                            !before.cells.front().empty() &&
                            before.cells.front() == after.cells.front();
    // An equal, non-empty first cell reaches the threshold by itself, so a row whose other cells
    // all changed can still pair with its old form.
    return share_in_common(old_words_[old_index], new_words_[new_index]) +
           (same_label ? MIN_LIKENESS : 0);
  }

  std::optional<std::size_t> partner_of(std::size_t old_index, std::size_t from) const {
    // One block against one of the same kind counts as an edit however little they share, except
    // for rows, which must still be alike enough.
    if (before_.size() == 1 && after_.size() == 1 && before_[0].kind == after_[0].kind &&
        before_[0].kind != Block::Kind::Row) {
      return 0;
    }
    std::optional<std::size_t> partner;
    double highest = 0;
    for (auto i = from; i < std::min(after_.size(), from + LOOKAHEAD); ++i) {
      const double score = likeness(old_index, i);
      if (score < MIN_LIKENESS || score <= highest) continue;
      // Among blocks that all read alike, the next one may have the better claim.
      if (old_index + 1 < before_.size() && likeness(old_index + 1, i) > score) continue;
      highest = score;
      partner = i;
    }
    return partner;
  }

  std::span<const Block> before_;
  std::span<const Block> after_;
  std::vector<Texts> old_words_;
  std::vector<Texts> new_words_;
};

Texts texts_of(std::span<const Block> blocks) {
  Texts texts;
  texts.reserve(blocks.size());
  for (const auto& block : blocks) texts.push_back(block.text);
  return texts;
}

std::string words_between(const Texts& words, std::size_t begin, std::size_t end) {
  return base::join(std::span(words).subspan(begin, end - begin), " ");
}

/// Of a run of unchanged words, the first `head` and the last `tail`.
void append_context(std::span<const std::string_view> words, std::size_t head, std::size_t tail,
                    std::vector<std::string>& pieces) {
  // The marker would replace one word at most, so the run is shown whole. With 8 on each side, 17
  // words stay and 18 become 8, "..." and 8.
  if (words.size() <= head + tail + 1) {
    for (const auto word : words) pieces.emplace_back(word);
    return;
  }
  for (const auto word : words.first(head)) pieces.emplace_back(word);
  pieces.emplace_back("...");
  for (const auto word : words.last(tail)) pieces.emplace_back(word);
}

}  // namespace

std::vector<Change> compare(std::span<const Block> before, std::span<const Block> after) {
  std::vector<Change> changes;
  for (const auto& gap : find_gaps(texts_of(before), texts_of(after))) {
    Pairing(before.subspan(gap.old_begin, gap.old_end - gap.old_begin),
            after.subspan(gap.new_begin, gap.new_end - gap.new_begin))
        .append_to(changes);
  }
  return changes;
}

// "pay within 30 days" and "pay within 45 days" give "pay within [-30-] [+45+] days".
std::string mark_changed_words(std::string_view before, std::string_view after) {
  const auto old_words = base::split_whitespace(before);
  const auto new_words = base::split_whitespace(after);
  std::vector<std::string> pieces;
  std::size_t shown_to = 0;
  bool after_change = false;
  for (const auto& gap : find_gaps(old_words, new_words)) {
    // Unchanged words are the same on both sides, so the new text supplies them. Before the first
    // change only the words leading up to it matter, hence no head.
    append_context(std::span(new_words).subspan(shown_to, gap.new_begin - shown_to),
                   after_change ? CONTEXT_WORDS : 0, CONTEXT_WORDS, pieces);
    if (gap.old_begin < gap.old_end) {
      pieces.push_back("[-" + words_between(old_words, gap.old_begin, gap.old_end) + "-]");
    }
    if (gap.new_begin < gap.new_end) {
      pieces.push_back("[+" + words_between(new_words, gap.new_begin, gap.new_end) + "+]");
    }
    shown_to = gap.new_end;
    after_change = true;
  }
  // With no gap at all, this shows up to 9 words whole, or the first 8 and a marker.
  append_context(std::span(new_words).subspan(shown_to), CONTEXT_WORDS, 0, pieces);
  return base::join(pieces, " ");
}

}  // namespace velmar_desktop::tools::diff
