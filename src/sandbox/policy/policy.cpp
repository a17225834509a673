/*
 * Turns the text of a profile into a `Policy` in one pass from front to back. The parser's helpers
 * cut what they have read off the front of one shared view, so the order of their calls is the
 * grammar, and the first thing that does not fit ends the parse. Rules keep the order of the text,
 * on which their overriding depends.
 */
#include "sandbox/policy/policy.h"

#include <algorithm>
#include <optional>

namespace velmar_desktop::sandbox {
namespace {

std::optional<Access> access_of(std::string_view operation) {
  if (operation == "file-read*") return Access::Read;
  if (operation == "file-write*") return Access::Write;
  if (operation == "process-exec") return Access::Execute;
  return std::nullopt;
}

/// What Linux lets every confined process do.
bool is_always_allowed(std::string_view operation) {
  return operation == "file-read-metadata" || operation == "process-fork" ||
         operation == "sysctl-read" || operation == "mach-lookup";
}

class Parser {
 public:
  explicit Parser(std::string_view text) : rest_(text) {}

  std::expected<Policy, std::string> parse() && {
    bool sound = statement_is("version", "1") && statement_is("deny", "default");
    while (sound && !at_end()) sound = read_statement();
    if (sound) return std::move(policy_);
    return std::unexpected("unsupported profile before: " +
                           std::string(rest_.substr(0, rest_.find('\n'))));
  }

 private:
  bool statement_is(std::string_view first, std::string_view second) {
    return take('(') && word() == first && word() == second && take(')');
  }

  bool read_statement() {
    const auto verb = take('(') ? word() : "";
    if (verb != "allow" && verb != "deny") return false;
    const bool allow = verb == "allow";
    const auto operation = word();
    if (const auto access = access_of(operation)) return read_filters(allow, *access);

    if (operation == "network*") policy_.network = allow;
    // `(deny process-fork)` is refused rather than passed over, since the policy has no place to
    // record it.
    return (operation == "network*" || (allow && is_always_allowed(operation))) && take(')');
  }

  bool read_filters(bool allow, Access access) {
    // At least one filter is needed: `(allow file-read*)` fails here instead of granting every
    // path. Each filter becomes a rule of its own.
    do {
      const auto kind = take('(') ? word() : "";
      const auto path = kind == "subpath" || kind == "literal" ? quoted() : std::nullopt;
      if (!path || !take(')')) return false;
      policy_.rules.push_back({allow, access, *path, kind == "subpath"});
    } while (!take(')'));
    return true;
  }

  /// Passes over white space and comments.
  bool at_end() {
    while (true) {
      skip_to(rest_.find_first_not_of(" \t\r\n"));
      if (!rest_.starts_with(';')) return rest_.empty();
      skip_to(rest_.find('\n'));
    }
  }

  // A search that found nothing gives npos, which is cut to what is left, so a comment on a last
  // line without a line feed ends the text.
  void skip_to(std::size_t offset) { rest_.remove_prefix(std::min(offset, rest_.size())); }

  bool take(char c) {
    if (at_end() || rest_.front() != c) return false;
    skip_to(1);
    return true;
  }

  std::string_view word() {
    at_end();
    const auto text = rest_.substr(0, rest_.find_first_of(" \t\r\n()\";"));
    skip_to(text.size());
    return text;
  }

  std::optional<std::string> quoted() {
    if (!take('"')) return std::nullopt;
    std::string text;
    // Reads the raw text rather than through `take`, so that blanks and `;` within a path are
    // kept. A back slash makes the next character literal, and a missing closing quote gives none.
    for (; !rest_.starts_with('"'); skip_to(1)) {
      if (rest_.starts_with('\\')) skip_to(1);
      if (rest_.empty()) return std::nullopt;
      text += rest_.front();
    }
    skip_to(1);
    return text;
  }

  // Views the caller's text, which must outlive the parser.
  std::string_view rest_;
  Policy policy_;
};

}  // namespace

std::expected<Policy, std::string> parse_profile(std::string_view profile) {
  return Parser(profile).parse();
}

}  // namespace velmar_desktop::sandbox
