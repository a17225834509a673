/*
 * Extracts Python from a model's answer, drops or rewrites parts of it, checks it, and can cut a
 * truncated script back to whole statements. All of this works on plain text without a Python
 * parser: fences and prefixes find the code, and a small scanner of quotes and brackets finds
 * where statements end. The four public functions keep no state between calls and do not call each
 * other, so the caller decides their order.
 */
#include "tools/doc_subagent/script.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/log.h"
#include "base/text.h"

namespace velmar_desktop::tools::doc_subagent {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools::doc_subagent::sandbox");

constexpr auto NONE = std::string_view::npos;
constexpr std::string_view FENCE = "```";
constexpr std::string_view PYTHON_FENCE = "```python";
constexpr std::size_t QUOTED_LINE_BYTES = 50;
// Counts top-level statements, including a block header that is itself cut away in the end.
constexpr std::size_t MIN_HEALED_STATEMENTS = 3;

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](auto prefix) { return text.starts_with(prefix); });
}

/// Empty when the block is never closed.
std::string_view up_to_fence(std::string_view text) {
  const auto end = text.find(FENCE);
  return end == NONE ? "" : base::trim_end(text.substr(0, end));
}

std::string_view python_block(std::string_view answer) {
  // The fence may stand anywhere, so prose before it is skipped. Only one newline is removed after
  // the tag, as stripping more white space would damage the indentation of the first line.
  const auto fence = answer.find(PYTHON_FENCE);
  if (fence == NONE) return "";
  const auto rest = answer.substr(fence + PYTHON_FENCE.size());
  return up_to_fence(base::strip_prefix(rest, "\n").value_or(rest));
}

bool is_language_tag(std::string_view line) {
  // True for an empty line too, since all_of holds when there are no characters. any_block relies
  // on that: after a plain fence the rest of the line is empty and is dropped like a tag.
  return std::ranges::all_of(base::Chars(base::trim(line)),
                             [](char32_t c) { return base::is_alphanumeric(c) || c == '_'; });
}

std::string_view any_block(std::string_view answer) {
  const auto fence = answer.find(FENCE);
  if (fence == NONE) return "";
  const auto rest = answer.substr(fence + FENCE.size());
  const auto line_end = rest.find('\n');
  // Code may follow the fence on the same line, as in x = 1. The blanks and the equals sign rule
  // out a tag, so that line is kept.
  const bool tagged = line_end != NONE && is_language_tag(rest.substr(0, line_end));
  return up_to_fence(tagged ? rest.substr(line_end + 1) : rest);
}

std::string_view bare_code(std::string_view answer) {
  const auto text = base::trim(answer);
  // Without a closed fence only the beginning tells code from prose, so the answer is taken whole
  // or not at all.
  const bool is_code =
      starts_with_any(text, {"import ", "from ", "wb =", "wb=", "wb.", "ws =", "ws=", "ws ",
                             "doc =", "doc.", "for ", "if ", "# "});
  return is_code ? text : "";
}

bool is_unwanted(std::string_view line) {
  // Trimmed first, so that an indented line is dropped as well. The first list must equal the
  // whole line, the second need only begin it. The blank after "import os " lets import os as x
  // match, but not a module whose name merely starts with os.
  const auto text = base::trim(line);
  return base::is_one_of(text, {FENCE, "```py", PYTHON_FENCE, "import os", "import sys",
                                "import subprocess", "import shutil"}) ||
         starts_with_any(
             text, {"print(", "print (", "wb.save(", "doc.save(", "wb = openpyxl.load_workbook(",
                    "wb = load_workbook(", "import os ", "import sys ", "import subprocess ",
                    "import shutil ", "from os ", "os.makedirs(", "os.path."});
}

/// The one or three quotes with which `code` begins.
std::string_view opening_quotes(std::string_view code) {
  // The triple quotes are tested first, as they also begin with a single one. The empty literal ''
  // gives one quote.
  return code.substr(0, starts_with_any(code, {"'''", R"(""")"}) ? 3 : 1);
}

/// The size of the string literal with which `code` begins.
std::size_t literal_size(std::string_view code) {
  const auto quotes = opening_quotes(code);
  // A backslash takes the next character with it, so an escaped quote does not close the literal.
  // For 'a\'b' the positions are 1, 2, 4 and 5, and the size is 6.
  for (auto at = quotes.size(); at < code.size(); at += code[at] == '\\' ? 2 : 1) {
    if (code.substr(at).starts_with(quotes)) return at + quotes.size();
    // A literal in single quotes cannot cross a line, so an unclosed one ends before the newline
    // and the following lines are still read as code. An unclosed triple quote takes all the rest.
    if (code[at] == '\n' && quotes.size() == 1) return at;
  }
  return code.size();
}

std::string with_operators(std::string_view code) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 5> OPERATORS = {
      {{"≥", ">="}, {"≤", "<="}, {"≠", "!="}, {"×", "*"}, {"÷", "/"}}};
  std::string out(code);
  for (const auto& [sign, spelling] : OPERATORS) out = base::replace_all(out, sign, spelling);
  return out;
}

/// A literal is text for the document and keeps its signs, unless it is a formula.
std::string replace_signs(std::string_view code) {
  // Each turn cuts off one piece: a literal, a comment up to its newline, or code up to the next
  // quote or hash. A piece has at least one character, so the loop ends. When a search finds
  // nothing, its npos makes substr take the rest.
  std::string out;
  while (!code.empty()) {
    const bool is_literal = code.front() == '\'' || code.front() == '"';
    const auto size = is_literal            ? literal_size(code)
                      : code.front() == '#' ? code.find('\n')
                                            : code.find_first_of("'\"#");
    const auto piece = code.substr(0, size);
    // In if x ≥ 5: ws["A1"] = "≥ 5" the first sign becomes >= and the second stays, while
    // "=IF(B1≥5,1,0)" is changed inside its quotes. Comments are rewritten like code.
    const bool is_text = is_literal && !piece.substr(opening_quotes(piece).size()).starts_with('=');
    out += is_text ? std::string(piece) : with_operators(piece);
    code.remove_prefix(piece.size());
  }
  return out;
}

bool begins_like_python(std::string_view line) {
  return starts_with_any(line, {"ws",      "wb",    "doc",   "for ",  "if ",    "#",      "def ",
                                "import ", "from ", "try:",  "with ", "class ", "HEADER", "BLUE",
                                "THIN",    "BLACK", "WHITE", "ALIGN", "USD",    "PCT",    "NUM"});
}

/// Follows brackets and strings from line to line.
class StatementScanner {
 public:
  /// Gives the line without its comment.
  std::string_view scan(std::string_view line) {
    // The open quotes decide how a character is read, so a hash or bracket inside a string has no
    // effect. Both readers return how many bytes they used, at least one, which moves the loop on.
    for (std::size_t at = 0; at < line.size();) {
      if (quotes_.empty() && line[at] == '#') return base::trim_end(line.substr(0, at));
      at += quotes_.empty() ? read_code(line.substr(at)) : read_string(line, at);
    }
    return line;
  }

  // Each kind of bracket must balance by itself. The counts are signed, so a closer without an
  // opener gives -1, which also means that no statement has ended.
  bool between_statements() const { return quotes_.empty() && depths_ == Depths{}; }

 private:
  using Depths = std::array<std::ptrdiff_t, 3>;

  std::size_t read_code(std::string_view code) {
    const char c = code.front();
    if (c == '\'' || c == '"') {
      // This is a view into the scanned line, so that text must stay alive until the string is
      // closed, perhaps many lines later.
      quotes_ = opening_quotes(code);
      return quotes_.size();
    }
    if (const auto kind = std::string_view("([{").find(c); kind != NONE) ++depths_[kind];
    if (const auto kind = std::string_view(")]}").find(c); kind != NONE) --depths_[kind];
    return 1;
  }

  std::size_t read_string(std::string_view line, std::size_t at) {
    const bool escaped = quotes_.size() == 1 && at > 0 && line[at - 1] == '\\';
    if (escaped || !line.substr(at).starts_with(quotes_)) return 1;
    // Clearing the quotes puts the scanner back into code, and the returned size is that of the
    // old ones.
    return std::exchange(quotes_, {}).size();
  }

  Depths depths_{};
  /// Those of the open string.
  std::string_view quotes_;
};

}  // namespace

Result<std::string> extract_python_code(std::string_view answer) {
  // The order runs from the clearest sign of Python to the weakest. An empty or unclosed block
  // counts as not found and hands the answer to the next finder.
  for (const auto find : {python_block, any_block, bare_code}) {
    if (const auto code = find(answer); !code.empty()) return std::string(code);
  }
  return fail("{} in LLM response", NO_CODE_FOUND);
}

std::string auto_fix_code(std::string_view script) {
  auto lines = base::lines(script);
  std::erase_if(lines, is_unwanted);
  // The outer replacement runs over the whole text, literals included, so a loop over the old
  // attribute becomes one over wb.defined_names itself.
  return base::replace_all(replace_signs(base::join(lines, "\n")), "wb.defined_names.definedName",
                           "wb.defined_names");
}

Result<> validate_script(std::string_view script) {
  constexpr std::string_view NO_PANDAS = "pandas not available; use openpyxl directly";
  constexpr std::string_view NO_LXML = "lxml not available in sandbox";
  constexpr std::array<std::pair<std::string_view, std::string_view>, 5> REFUSED = {
      {{"import pandas", NO_PANDAS},
       {"from pandas", NO_PANDAS},
       {"import xlsxwriter", "xlsxwriter not available; use openpyxl (already imported)"},
       {"import lxml", NO_LXML},
       {"from lxml", NO_LXML}}};

  std::vector<std::string> problems;
  // These are substring tests on the whole script, so a mention in a comment counts too. Nothing
  // returns early, and the failure lists all the problems found.
  for (const auto& [statement, problem] : REFUSED) {
    if (script.contains(statement)) problems.emplace_back(problem);
  }
  if (!base::contains_any(script, {"ws", "wb.", "wb[", "doc."})) {
    problems.emplace_back(
        "Transformation code does not access the workbook (ws/wb) or document (doc). Write code "
        "that modifies the file.");
  }
  const auto code = base::trim(script);
  // An empty script passes this test, but it has already failed the one above, as it contains none
  // of the names looked for.
  const auto first_line = base::trim(code.substr(0, code.find('\n')));
  if (!first_line.empty() && !begins_like_python(first_line)) {
    problems.push_back(fmt::format(
        "Output must be Python code. First line '{}' is not valid Python. Remove all explanatory "
        "text.",
        base::cut_bytes(first_line, QUOTED_LINE_BYTES)));
  }
  if (problems.empty()) return {};
  return fail("Script validation failed:\n- {}", base::join(problems, "\n- "));
}

// Take the lines import x, ws = wb.active, for r in rows: and an indented ws.append(r without its
// closing bracket. Three statements are counted, the header sets kept to its own index 2, and the
// last line changes nothing, so the first two lines are returned. A block at the very end is
// dropped even when its body looks whole, as nothing after it shows that the body had ended.
std::optional<std::string> heal_truncated_code(std::string_view script) {
  const auto lines = base::lines(script);
  StatementScanner scanner;
  std::size_t statements = 0;
  std::size_t statement_start = 0;
  std::size_t kept = 0;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    // Stays at the opening line while a bracket or string is open, so that a header spread over
    // several lines is dropped whole.
    if (scanner.between_statements()) statement_start = index;
    const auto code = scanner.scan(base::trim(lines[index]));
    if (!scanner.between_statements() || code.empty()) continue;
    // Indented lines are not counted, but they are kept once a later top-level statement moves
    // kept past them.
    if (starts_with_any(lines[index], {" ", "\t"})) continue;
    ++statements;
    // The header of a block does not compile without its body.
    kept = code.ends_with(':') ? statement_start : index + 1;
  }
  if (statements < MIN_HEALED_STATEMENTS) return std::nullopt;
  LOG.info("[sandbox] heal_truncated_code: {} -> {} lines ({} top-level statements)", lines.size(),
           kept, statements);
  return base::join(std::span(lines).first(kept), "\n");
}

}  // namespace velmar_desktop::tools::doc_subagent
