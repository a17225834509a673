/*
 * Wraps PCRE2 for two kinds of search. `create` compiles the pattern for the backtracking matcher
 * behind `try_find`, and keeps its text and options so that `try_find_end` can build a second
 * program for the DFA matcher at its first use. Both take limits, stack and match data from a
 * thread-local `Scratch`, whose deadline must be cleared before a search starts. `find`,
 * `find_all` and `replace_all` rest on `try_find` and treat its errors as no further match.
 */
#include "base/regex.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <mutex>
#include <stdexcept>

// Has to stand before the include: it makes `pcre2_code` the 8-bit `pcre2_real_code_8` that the
// header declares.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "base/scope.h"
#include "base/text.h"

namespace base {
namespace {

constexpr std::uint32_t MATCH_LIMIT = 20'000'000;
// Serves twice: as the most that the JIT stack may grow to and, shifted to KiB (32768), as the
// interpreter's heap limit.
constexpr std::size_t MAX_STACK_BYTES = 32 << 20;
// `Scratch` holds one offset pair more than this, for the whole match. Since `create` refuses
// patterns with more groups, the pairs always suffice and `pcre2_match` does not return 0 for lack
// of room.
constexpr std::uint32_t MAX_GROUPS = 255;
// Checked from callouts alone, so it binds a pattern only if a callout stands in it, like the one
// that `create_timed` puts in front.
constexpr std::chrono::seconds SEARCH_TIME_LIMIT(2);
/// In ints; the automaton asks for more only for patterns of very many states.
constexpr std::size_t MIN_DFA_WORKSPACE = 1 << 10;
constexpr std::size_t MAX_DFA_WORKSPACE = 1 << 22;

PCRE2_SPTR units(std::string_view text) {
  return reinterpret_cast<PCRE2_SPTR>(text.empty() ? "" : text.data());
}

std::string error_text(int code) {
  std::array<PCRE2_UCHAR, 256> text{};
  pcre2_get_error_message(code, text.data(), text.size());
  return reinterpret_cast<const char*>(text.data());
}

/// Set at the first position that a search tries.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// PCRE2 goes on after 0 and ends the whole search with a negative result, which `try_find` then
// reports as an error. A positive result would merely fail the current path and let the search
// continue.
int check_deadline(pcre2_callout_block*, void* data) {
  auto& deadline = *static_cast<Deadline*>(data);
  const auto now = std::chrono::steady_clock::now();
  if (!deadline) deadline = now + SEARCH_TIME_LIMIT;
  return now > *deadline ? PCRE2_ERROR_MATCHLIMIT : 0;
}

/// What a thread needs for searching.
struct Scratch {
  Scratch() {
    pcre2_set_match_limit(context.get(), MATCH_LIMIT);
    pcre2_set_heap_limit(context.get(), MAX_STACK_BYTES >> 10);
    pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
    pcre2_set_callout(context.get(), check_deadline, &deadline);
  }

  // The context points at this field and at `stack`. Both are declared before it so that it is
  // freed first, and a `Scratch` must not be moved once built.
  Deadline deadline;
  Owned<pcre2_jit_stack, pcre2_jit_stack_free> stack{
      pcre2_jit_stack_create(32 << 10, MAX_STACK_BYTES, nullptr)};
  Owned<pcre2_match_context, pcre2_match_context_free> context{pcre2_match_context_create(nullptr)};
  Owned<pcre2_match_data, pcre2_match_data_free> data{
      pcre2_match_data_create(MAX_GROUPS + 1, nullptr)};
};

/// Verbs such as `(*LF)` count only at the very start of a pattern.
std::size_t leading_verbs_size(std::string_view pattern) {
  std::size_t size = 0;
  while (pattern.substr(size).starts_with("(*")) {
    const auto end = pattern.find(')', size);
    if (end == std::string_view::npos) break;
    const auto verb = pattern.substr(size + 2, end - size - 2);
    // A lower-case letter or a colon marks a group or another verb. For `(*LF)(*atomic:a)b` the
    // result is 5: the first item is taken, and `(*atomic:a)` stays in the body.
    const bool sets_option = !verb.empty() && std::ranges::all_of(verb, [](char c) {
      return (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '_' || c == '=';
    });
    if (!sets_option) break;
    size = end + 1;
  }
  return size;
}

/// The end of the escape at `at`, which begins with "\\"; none where the pattern quotes text.
std::optional<std::size_t> escape_end(std::string_view pattern, std::size_t at) {
  if (at + 1 >= pattern.size()) return std::nullopt;
  const char kind = pattern[at + 1];
  if (kind == 'Q' || kind == 'E') return std::nullopt;
  const auto next = at + 2;
  // Braced and quoted forms count as one escape: `\x{41}+` from 0 ends at 6, so that the `+` is
  // seen to repeat the whole of it.
  if (next < pattern.size() && std::string_view("xopPNgk").contains(kind) &&
      std::string_view("{<'").contains(pattern[next])) {
    const char closing = pattern[next] == '{' ? '}' : pattern[next] == '<' ? '>' : '\'';
    const auto end = pattern.find(closing, next);
    return end == std::string_view::npos ? std::nullopt : std::optional(end + 1);
  }
  auto end = next;
  const auto take = [&](auto&& is_digit, std::size_t most) {
    while (end < pattern.size() && end - next < most && is_digit(pattern[end])) ++end;
  };
  if (kind == 'x')
    take([](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }, 2);
  if ((kind == 'c' || kind == 'p' || kind == 'P') && end < pattern.size()) ++end;
  if (is_ascii_digit(kind)) take([](char c) { return is_ascii_digit(c); }, 2);
  if (static_cast<unsigned char>(kind) >= 0x80) end = ceil_char_boundary(pattern, at + 2);
  return end;
}

/// The end of the class at `at`, which begins with "[".
std::optional<std::size_t> class_end(std::string_view pattern, std::size_t at) {
  auto end = at + 1;
  if (end < pattern.size() && pattern[end] == '^') ++end;
  // A `]` in first place is a literal, not the end: `[]a]` ends at 4, not at 2.
  if (end < pattern.size() && pattern[end] == ']') ++end;
  while (end < pattern.size() && pattern[end] != ']') {
    if (pattern[end] == '\\') {
      const auto escaped = escape_end(pattern, end);
      if (!escaped) return std::nullopt;
      end = *escaped;
    } else if (pattern.substr(end).starts_with("[:")) {
      // The `]` of a POSIX name must not close the class: in `[[:digit:]x]` the scan jumps from 1
      // to 10 and the result is 12. Without a `:]` the bracket is an ordinary character.
      const auto posix = pattern.find(":]", end + 2);
      end = posix == std::string_view::npos ? end + 1 : posix + 2;
    } else {
      ++end;
    }
  }
  return end < pattern.size() ? std::optional(end + 1) : std::nullopt;
}

/// The same pattern with each `x+` of one character or class written `xx*`, and each `x{n,}` as
/// `x{n}x*`. The automaton keeps a state for every count of a repeat of one character that
/// it has seen begin, and nested in another repeat those grow with the text; repeats of groups it
/// keeps once. None where the pattern is of a kind this does not follow.
std::optional<std::string> without_counted_repeats(std::string_view pattern) {
  // Spaces and comments in the extended syntax would have to be followed too.
  static const Regex EXTENDED(R"(\(\?[a-zA-Z^-]*x)");
  // This also hits harmless text such as `(?-x)`. The cost is small: the pattern goes to the
  // automaton as it was given.
  if (EXTENDED.is_match(pattern)) return std::nullopt;
  std::string out;
  std::size_t at = 0;
  while (at < pattern.size()) {
    const char c = pattern[at];
    std::optional<std::size_t> end = at + 1;
    bool is_atom = true;
    if (c == '\\') {
      end = escape_end(pattern, at);
    } else if (c == '[') {
      end = class_end(pattern, at);
    } else if (pattern.substr(at).starts_with("(?#")) {
      const auto close = pattern.find(')', at);
      end = close == std::string_view::npos ? std::nullopt : std::optional(close + 1);
      is_atom = false;
    } else if (std::string_view("()|^$*+?{}").contains(c)) {
      // A `)` is no atom, so the `+` of `(ab)+` is copied in the next round as a character of its
      // own and the group stays unrewritten.
      is_atom = false;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      end = ceil_char_boundary(pattern, at + 1);
    }
    if (!end) return std::nullopt;
    const auto atom = pattern.substr(at, *end - at);
    out += atom;
    at = *end;
    if (!is_atom || at >= pattern.size()) continue;
    // `ab{2,}` becomes `ab{2}b*`. A `?` or `+` after the quantifier is copied in the next round
    // and lands behind the new `*`, so `a+?` becomes `aa*?` and stays lazy.
    if (pattern[at] == '+') {
      out += fmt::format("{}*", atom);
      ++at;
    } else if (pattern[at] == '{') {
      const auto close = pattern.find('}', at);
      // Without a closing brace the length is huge and `substr` takes the rest; the test below
      // rejects that case. It also leaves `{3}`, `{2,5}` and `{,}` as they are.
      const auto bounds = pattern.substr(at + 1, close - at - 1);
      if (close != std::string_view::npos && bounds.ends_with(',') && bounds.size() > 1 &&
          std::ranges::all_of(bounds.substr(0, bounds.size() - 1),
                              [](char digit) { return is_ascii_digit(digit); })) {
        out += fmt::format("{{{}}}{}*", bounds.substr(0, bounds.size() - 1), atom);
        at = close + 1;
      }
    }
  }
  return out;
}

/// The pattern behind anything at all, for an automaton that is to tell whether and where a match
/// ends in one pass over the text.
Result<std::shared_ptr<pcre2_real_code_8>> compile_for_automaton(std::string_view pattern,
                                                                 std::uint32_t options) {
  const auto compile = [&](std::string_view body) -> Result<pcre2_code*> {
    const auto verbs = leading_verbs_size(body);
    // `(*LF)a|b` becomes `(*LF)(?s:.*?)(?:a|b)`. The verbs must stay in front to count, `(?s:`
    // lets the lead-in cross line breaks, and the group keeps `|` from splitting off the lead-in.
    // Being anchored, the program is started at offset 0 alone.
    const auto wrapped = fmt::format("{}(?s:.*?)(?:{})", body.substr(0, verbs), body.substr(verbs));
    int error = 0;
    PCRE2_SIZE offset = 0;
    // The automaton cannot take PCRE2_MATCH_INVALID_UTF, so the text is checked instead.
    auto* code = pcre2_compile(units(wrapped), wrapped.size(),
                               (options & ~PCRE2_MATCH_INVALID_UTF) | PCRE2_ANCHORED, &error,
                               &offset, nullptr);
    if (code == nullptr) return fail("{}", error_text(error));
    return code;
  };
  const auto rewritten = without_counted_repeats(pattern);
  auto code = rewritten ? compile(*rewritten) : compile(pattern);
  // The rewriting must not cost a pattern its automaton, so the original is tried next, and an
  // error then concerns the caller's own text.
  if (!code && rewritten) code = compile(pattern);
  return std::shared_ptr<pcre2_real_code_8>(TRY(std::move(code)), pcre2_code_free);
}

}  // namespace

// Copies of a `Regex` share one of these, so the automaton is compiled once for them all. `code`
// is written under `compiled` and only read afterwards, which is what lets several threads use it
// without a lock.
struct Regex::Automaton {
  std::string pattern;
  std::uint32_t options;
  std::once_flag compiled;
  Result<std::shared_ptr<pcre2_real_code_8>> code = std::unexpected("");
};

Result<Regex> Regex::create(std::string_view pattern, Case letter_case) {
  // Allowing invalid UTF-8 spares a check of the whole text at every search.
  const std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF |
                                PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C |
                                (letter_case == Case::Ignore ? PCRE2_CASELESS : 0);
  int error = 0;
  PCRE2_SIZE offset = 0;
  auto* code = pcre2_compile(units(pattern), pattern.size(), options, &error, &offset, nullptr);
  if (code == nullptr) return fail("{} at offset {}", error_text(error), offset);

  Regex regex;
  regex.code_.reset(code, pcre2_code_free);
  regex.automaton_ = std::make_shared<Automaton>(std::string(pattern), options);
  std::uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  if (groups > MAX_GROUPS) return fail("more than {} capture groups", MAX_GROUPS);
  // JIT compilation writes to the program, so it belongs here, before another thread can hold it.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // Where that fails, the interpreter serves.
  return regex;
}

Result<Regex> Regex::create_timed(std::string_view pattern) {
  // Every attempt begins with the first alternative, and so with this callout.
  return create("(?C)" + std::string(pattern));
}

Regex::Regex(std::string_view pattern, Case letter_case) {
  auto regex = create(pattern, letter_case);
  if (!regex) throw std::logic_error(fmt::format("Bad pattern {}: {}", pattern, regex.error()));
  code_ = std::move(regex->code_);
  automaton_ = std::move(regex->automaton_);
}

std::string Regex::escape(std::string_view text) {
  constexpr std::string_view SPECIAL = R"(\.+*?()|[]{}^$#&-~)";
  std::string out;
  for (const char c : text) {
    if (SPECIAL.contains(c)) out += '\\';
    out += c;
  }
  return out;
}

Result<std::optional<Match>> Regex::try_find(std::string_view text, std::size_t from) const {
  thread_local Scratch scratch;
  // The scratch outlives the search, so an old deadline would end this one at its first callout.
  scratch.deadline.reset();
  const int count = pcre2_match(code_.get(), units(text), text.size(), from, 0, scratch.data.get(),
                                scratch.context.get());
  if (count == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (count < 0) return std::unexpected(error_text(count));

  const auto* offsets = pcre2_get_ovector_pointer(scratch.data.get());
  std::uint32_t groups = 0;
  pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
  Match match{offsets[0], offsets[1]};
  match.groups.resize(groups + 1);
  // `count` is one more than the highest group that took part. For `(a)|(b)|(c)` on "b" it is 3:
  // group 1 is unset, and group 3 lies beyond `count` and keeps the empty value from `resize`.
  for (int i = 0; i < count; ++i, offsets += 2) {
    if (offsets[0] != PCRE2_UNSET)
      match.groups[i] = text.substr(offsets[0], offsets[1] - offsets[0]);
  }
  return match;
}

Result<std::optional<std::size_t>> Regex::try_find_end(std::string_view text) const {
  if (!is_valid_utf8(text)) return fail("the text is not valid UTF-8");
  auto& automaton = *automaton_;
  // A failure is stored as well, so a pattern that the automaton cannot take is compiled once and
  // later calls return the same error.
  std::call_once(automaton.compiled, [&] {
    automaton.code = compile_for_automaton(automaton.pattern, automaton.options);
  });
  const auto code = TRY(automaton.code);
  thread_local Scratch scratch;
  thread_local std::vector<int> workspace(MIN_DFA_WORKSPACE);
  while (true) {
    scratch.deadline.reset();
    // The search stops at the first end it reaches: `ab+` on "xabbb" yields 3, where `try_find`
    // would match up to 5. The start offset is of no use, because the lead-in makes it 0.
    const int count = pcre2_dfa_match(code.get(), units(text), text.size(), 0, PCRE2_DFA_SHORTEST,
                                      scratch.data.get(), scratch.context.get(), workspace.data(),
                                      workspace.size());
    // Doubling goes from 1024 to at most 4194304 ints, and the search begins again each time. The
    // thread keeps the larger workspace. At the cap the error is returned.
    if (count == PCRE2_ERROR_DFA_WSSIZE && workspace.size() < MAX_DFA_WORKSPACE) {
      workspace.resize(workspace.size() * 2);
      continue;
    }
    if (count == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (count < 0) return std::unexpected(error_text(count));
    return pcre2_get_ovector_pointer(scratch.data.get())[1];
  }
}

std::optional<Match> Regex::find(std::string_view text, std::size_t from) const {
  return try_find(text, from).value_or(std::nullopt);
}

std::vector<Match> Regex::find_all(std::string_view text) const {
  std::vector<Match> matches;
  std::size_t from = 0;
  while (auto match = find(text, from)) {
    const bool empty = match->start == match->end;
    const bool at_end = match->end == text.size();
    // An empty match must move on by a character, or the loop would find it again. `x*` on "axb"
    // gives 0-0 and 1-2, drops the empty match at 2 because it touches the last one, and gives
    // 3-3.
    from = empty ? ceil_char_boundary(text, match->end + 1) : match->end;
    if (!empty || matches.empty() || matches.back().end != match->start) {
      matches.push_back(std::move(*match));
    }
    // After an empty match at the end, `from` would lie beyond the text.
    if (at_end) break;
  }
  return matches;
}

std::string Regex::replace_all(std::string_view text,
                               const std::function<std::string(const Match&)>& replacement) const {
  std::string out;
  std::size_t copied = 0;
  for (const auto& match : find_all(text)) {
    out += text.substr(copied, match.start - copied);
    out += replacement(match);
    copied = match.end;
  }
  // If the search gave up midway, `find_all` ended there without an error, and the remaining text
  // is copied unreplaced.
  out += text.substr(copied);
  return out;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  return replace_all(text, [&](const Match&) { return std::string(replacement); });
}

std::vector<std::size_t> Regex::named_groups() const {
  std::uint32_t count = 0;
  std::uint32_t entry_size = 0;
  PCRE2_SPTR entry = nullptr;
  pcre2_pattern_info(code_.get(), PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(code_.get(), PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code_.get(), PCRE2_INFO_NAMETABLE, &entry);

  // The table is sorted by name, and an entry begins with its index in two bytes.
  std::vector<std::size_t> indexes;
  // The high byte comes first. For `(?<b>x)(?<a>y)` the table lists `a` before `b`, which gives 2,
  // 1 until sorted.
  for (; count > 0; --count, entry += entry_size) indexes.push_back(entry[0] << 8 | entry[1]);
  std::ranges::sort(indexes);
  return indexes;
}

}  // namespace base
