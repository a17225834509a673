#pragma once

/// The answers of `doc_extract`, as Markdown.

#include "docproc/extract/mapping_template.h"
#include "tools/documents/common.h"

namespace velmar_desktop::tools::doc_extract {

using docproc::extract::mapping::MappingTemplate;

/// The values that the template finds, and the fields that it misses.
std::string report_fields(const docproc::model::ParsedDocument& document,
                          const MappingTemplate& mapping);

/// What the document offers without a template.
std::string report_hints(const docproc::model::ParsedDocument& document);

/// A row for each document; `summarize` puts each field's figures and the anomalies before them.
std::string report_batch(const documents::Corpus& corpus, const MappingTemplate& mapping,
                         bool summarize);

}  // namespace velmar_desktop::tools::doc_extract
