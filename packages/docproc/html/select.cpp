/*
 * Finds the elements that a compiled selector matches at or below a scope. The matcher visits the
 * entries in document order and works out, for each compound of the selector, whether it matches
 * the element, using only the marks of the parent and of the previous sibling. One row of marks
 * per level is enough for that, and each row is overwritten as the walk moves on. An element is a
 * result when a goal, the last compound of a list item, is marked on it.
 */
#include <algorithm>
#include <span>

#include "base/text.h"
#include "docproc/html/selector.h"
#include "docproc/html/selector_program.h"
#include "docproc/html/tree.h"

namespace docproc::html {
namespace {

/// What is known of one compound at one element.
struct Marks {
  bool here = false;
  // Handed down from the parent, so a descendant combinator need not climb.
  bool here_or_above = false;
  // Handed on from sibling to sibling in the same way.
  bool here_or_earlier = false;
};

using MarkRow = std::vector<Marks>;

bool has_value(std::string_view value, const HasAttribute& test) {
  using enum HasAttribute::Operator;
  const std::string_view wanted = test.value;
  switch (test.op) {
    case Present: return true;
    case Equals: return value == wanted;
    case HasWord:
      // The substring test spares splitting a value that cannot match. For "btn", the value
      // "btn-large" passes it but has no such word.
      return value.contains(wanted) && std::ranges::count(attribute_words(value), wanted) > 0;
    case DashPrefix:
      // A value that starts with `wanted` and differs from it is longer, so the index is in range.
      // "en" matches "en-US" but not "english".
      return value == wanted || (value.starts_with(wanted) && value[wanted.size()] == '-');
    // Every value contains the empty string, so it is ruled out here and in the two tests below.
    case Prefix: return !wanted.empty() && value.starts_with(wanted);
    case Suffix: return !wanted.empty() && value.ends_with(wanted);
    case Substring: return !wanted.empty() && value.contains(wanted);
  }
  return false;
}

bool is_nth(std::int64_t position, const IsNth& test) {
  const auto distance = position - test.offset;
  // For -n+3, position 2 has distance -1 and quotient 1, a match; position 4 has distance 1 and
  // quotient -1, no match.
  return test.step == 0 ? distance == 0 : distance % test.step == 0 && distance / test.step >= 0;
}

/// Whether the selector only steps from the scope to children, as a positional path does.
bool is_path(const SelectorProgram& program) {
  // A second list item or a nested list adds a compound without a combinator, so only a single
  // chain passes.
  const auto steps = std::span(program.compounds);
  return std::ranges::any_of(steps.front().conditions, &Condition::as<IsScope>) &&
         std::ranges::all_of(steps.subspan(1),
                             [](const auto& step) { return step.combinator == Combinator::Child; });
}

}  // namespace

/// Matches in one pass in document order, without ever looking back: an element's marks follow from
/// those of its parent and of its previous sibling.
class Matcher {
 public:
  Matcher(const SelectorProgram& program, Node scope)
      : program_(program),
        tree_(*scope.tree_),
        scope_(scope.index_),
        nothing_(program.compounds.size()),
        current_(nothing_) {}

  std::vector<Node> run(std::size_t limit) {
    const bool follows_path = is_path(program_);
    std::vector<Node> found;
    for (auto index = scope_; index < tree_.nodes[scope_].end && found.size() < limit; ++index) {
      const auto& entry = tree_.nodes[index];
      if (entry.name.empty()) continue;
      const auto& marks = mark(index);
      if (matches_any(program_.goals, marks)) found.push_back({&tree_, index});
      // Where nothing is marked, no child step can match below. The loop's increment then leads
      // from `end - 1` to the first entry after the subtree.
      if (follows_path && std::ranges::none_of(marks, &Marks::here)) index = entry.end - 1;
    }
    return found;
  }

 private:
  static bool matches_any(const std::vector<std::size_t>& compounds, const MarkRow& marks) {
    return std::ranges::any_of(compounds, [&](std::size_t i) { return marks[i].here; });
  }

  const MarkRow& mark(std::uint32_t index) {
    const auto& entry = tree_.nodes[index];
    const auto level = entry.depth - tree_.nodes[scope_].depth;
    // A parent is visited before its children, so at most one row is lacking. It is added before
    // the references below are taken, as growth may move the rows.
    if (level == latest_.size()) latest_.push_back(nothing_);
    const auto& parent = level > 0 ? latest_[level - 1] : nothing_;
    // For a first child, the row at this level may be left from another parent's children, so it
    // must not be read.
    const auto& previous = entry.position > 1 ? latest_[level] : nothing_;

    // The order matters: the parser stores the compounds inside a `:not` ahead of the one that
    // holds it, so `holds` finds their marks already in `current_`.
    for (std::size_t i = 0; i < current_.size(); ++i) {
      const auto& compound = program_.compounds[i];
      const bool here = is_linked(compound, parent, previous) && fits(compound, index);
      current_[i] = {here, here || parent[i].here_or_above, here || previous[i].here_or_earlier};
    }
    // Not before the loop has ended, since `previous` may be this very row. The old row serves as
    // the next buffer.
    latest_[level].swap(current_);
    return latest_[level];
  }

  static bool is_linked(const Compound& compound, const MarkRow& parent, const MarkRow& previous) {
    switch (compound.combinator) {
      case Combinator::None: return true;
      case Combinator::Descendant: return parent[compound.left].here_or_above;
      case Combinator::Child: return parent[compound.left].here;
      case Combinator::NextSibling: return previous[compound.left].here;
      case Combinator::LaterSibling: return previous[compound.left].here_or_earlier;
    }
    return false;
  }

  bool fits(const Compound& compound, std::uint32_t index) const {
    return (compound.name.empty() || compound.name == tree_.nodes[index].name) &&
           std::ranges::all_of(compound.conditions,
                               [&](const Condition& test) { return holds(test, index); });
  }

  bool holds(const Condition& condition, std::uint32_t index) const {
    const auto& entry = tree_.nodes[index];
    // The scope's siblings are not visible.
    const bool is_scope = index == scope_;
    return condition.match(
        [&](const HasAttribute& test) {
          const auto value = Node(&tree_, index).attribute(test.name);
          if (!value) return false;
          // The parser has already lowered the test's own value.
          return test.ignore_case ? has_value(base::to_ascii_lower(*value), test)
                                  : has_value(*value, test);
        },
        [&](const IsNth& test) {
          const auto position = test.of_type ? entry.position_of_type : entry.position;
          return is_nth(is_scope ? 1 : position, test);
        },
        [&](const IsLastChild&) {
          // The parent's count leaves out texts, so text after the element does not matter.
          return is_scope || entry.position == tree_.nodes[entry.parent].child_elements;
        },
        [&](const IsScope&) { return is_scope; },
        [&](const IsNoneOf& test) { return !matches_any(test.compounds, current_); });
  }

  const SelectorProgram& program_;
  const Tree& tree_;
  std::uint32_t scope_;
  const MarkRow nothing_;
  MarkRow current_;
  /// For each level below the scope, the marks of the element last met there.
  std::vector<MarkRow> latest_;
};

std::vector<Node> Node::select(const Selector& selector, std::size_t limit) const {
  return Matcher(*selector.program_, *this).run(limit);
}

std::optional<Node> Node::select_first(const Selector& selector) const {
  // The limit ends the pass at the first match.
  const auto found = select(selector, 1);
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace docproc::html
