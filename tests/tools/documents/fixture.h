/*
 * Gives document tests a temporary workspace, a Python route to real Word, Excel and PDF files in
 * it, and a way to run a tool on JSON text. A test first calls make with a script and then call
 * with a tool type, and both work on the same workspace root. The context and its document cache
 * belong to the fixture object, so calls within one test share cached models and the next test
 * starts with a new cache.
 */
#pragma once

#include "documents/cache/doc_cache.h"
#include "support/matchers.h"
#include "support/python.h"
#include "support/temp_workspace.h"
#include "tools/tool.h"

namespace velmar_desktop::tools {

class DocumentTools : public testing::Test {
 protected:
  /// Runs `script` in the workspace, with `word`, `book` and `pdf` to write files.
  void make(const std::string& script) {
    // An answer other than the empty string fails the test. ASSERT_EQ returns from make alone, so
    // the calling test still goes on.
    ASSERT_EQ(support::python(MAKERS + script, {ws.root()}), "");
  }

  /// The answer's text, after "error: " for a failure.
  template <class T>
  std::string call(std::string_view input) {
    const auto result = T().execute(support::json(input), context);
    return (result.is_error ? "error: " : "") + result.content;
  }

  support::TempWorkspace ws;
  // Must stay below ws: members are initialized in declaration order, and this initializer reads
  // ws.root().
  ToolContext context{.workspace = ws.root(), .doc_cache = doc_cache::new_doc_cache()};

 private:
  // In word, a heading's level is the count of # in its string, and a list of rows becomes a table
  // as wide as its first row. In book, None leaves a cell unset, a tuple is a value with its
  // number format, and a sheet named Hidden is hidden.
  static constexpr const char* MAKERS = R"(
import os, sys
os.chdir(sys.argv[1])
def word(path, *blocks):
    import docx
    d = docx.Document()
    for b in blocks:
        if isinstance(b, list):
            t = d.add_table(len(b), len(b[0]))
            for cell, text in zip(t._cells, sum(b, [])): cell.text = text
        elif b.startswith('#'): d.add_heading(b.lstrip('# '), b.count('#'))
        else: d.add_paragraph(b)
    d.save(path)
def book(path, **sheets):
    import openpyxl
    w = openpyxl.Workbook()
    w.remove(w.active)
    for name, rows in sheets.items():
        s = w.create_sheet(name)
        if name == 'Hidden': s.sheet_state = 'hidden'
        for r, row in enumerate(rows, 1):
            for c, value in enumerate(row, 1):
                if isinstance(value, tuple): s.cell(r, c, value[0]).number_format = value[1]
                elif value is not None: s.cell(r, c, value)
    w.save(path)
def pdf(path, *pages):
    import fitz
    d = fitz.open()
    for text in pages: d.new_page().insert_text((50, 70), text, fontsize=9)
    d.save(path)
)";
};

}  // namespace velmar_desktop::tools
