#include "base/regex.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "base/scope.h"
#include "base/text.h"

namespace base {
namespace {

constexpr std::uint32_t MATCH_LIMIT = 20'000'000;
constexpr std::size_t MAX_STACK_BYTES = 32 << 20;
constexpr std::uint32_t MAX_GROUPS = 255;
constexpr std::chrono::seconds SEARCH_TIME_LIMIT(2);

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

  Deadline deadline;
  Owned<pcre2_jit_stack, pcre2_jit_stack_free> stack{
      pcre2_jit_stack_create(32 << 10, MAX_STACK_BYTES, nullptr)};
  Owned<pcre2_match_context, pcre2_match_context_free> context{pcre2_match_context_create(nullptr)};
  Owned<pcre2_match_data, pcre2_match_data_free> data{
      pcre2_match_data_create(MAX_GROUPS + 1, nullptr)};
};

}  // namespace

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
  std::uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  if (groups > MAX_GROUPS) return fail("more than {} capture groups", MAX_GROUPS);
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
  for (int i = 0; i < count; ++i, offsets += 2) {
    if (offsets[0] != PCRE2_UNSET)
      match.groups[i] = text.substr(offsets[0], offsets[1] - offsets[0]);
  }
  return match;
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
    from = empty ? ceil_char_boundary(text, match->end + 1) : match->end;
    if (!empty || matches.empty() || matches.back().end != match->start) {
      matches.push_back(std::move(*match));
    }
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
  for (; count > 0; --count, entry += entry_size) indexes.push_back(entry[0] << 8 | entry[1]);
  std::ranges::sort(indexes);
  return indexes;
}

}  // namespace base
