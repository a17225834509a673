/*
 * Gives tests a temporary workspace and an application over it that can be started, scanned and
 * quit repeatedly. The recorded statuses tell when a scan is done.
 */
#pragma once

#include <gtest/gtest.h>

#include "documents/docx_writer/generate.h"
#include "search/model.h"
#include "search/scan.h"
#include "state/app_state.h"
#include "support/recording_app.h"
#include "support/test_clock.h"

namespace support {

class IndexedWorkspace : public testing::Test {
 protected:
  using SearchEngine = velmar_desktop::search::indexer::SearchEngine;

  fs::path write_document(const fs::path& path, const std::string& text) {
    using namespace velmar_desktop::tools::doc_create;
    const std::vector<DocBlock> blocks{{DocBlock::Heading{1, "Terms"}},
                                       {DocBlock::Paragraph{text}}};
    return ws.write(path, generate_docx(blocks, "default", {}, {}).value());
  }

  /// Starts the application anew. The index is then still being built.
  void start() {
    quit();
    app.emplace();
    // Lives only during this call; the shared pointer keeps the engine beyond it.
    velmar_desktop::state::AppState state("");
    state.model_dir = model.empty() ? small_model() : model;
    engine = state.get_or_create_search_engine(ws.root(), *app);
  }

  void start_and_scan() {
    start();
    ASSERT_TRUE(engine);
    // Polls, because the scan goes on after start() has returned.
    ASSERT_TRUE(eventually([&] { return !events().empty() && events().back().contains("ready"); }));
  }

  void quit() {
    app.reset();
    engine.reset();
  }

  // Needs a started application: after quit() `app` is empty.
  std::vector<std::string> events() { return app->payloads("search-index-status"); }

  /// The small model unless a test names another.
  fs::path model;
  TestClock clock;
  TempWorkspace ws;
  std::optional<RecordingApp> app;
  // Declared last and so destroyed first, before the workspace's folder goes.
  std::shared_ptr<SearchEngine> engine;
};

}  // namespace support
