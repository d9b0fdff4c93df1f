// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#include "structure_index.h"
#include "tee_printer.h"
#include "text_printer.h"

namespace vantrel {

namespace window_printer_detail {
// Built before the tee that refers to them.
struct Parts {
  TextPrinter text;
  StructureIndex::Recorder structure;
};
}  // namespace window_printer_detail

// The window's report from one analysis: its text into the view's sink and its structure (blocks,
// rows and fields with their lines) into an index, from the same events, so the outline never has
// to read the structure back from the text. allBlocks: the report shows the blocks beyond its own
// (the Full Report option), so their lines count.
class WindowPrinter : private window_printer_detail::Parts, public TeePrinter {
 public:
  WindowPrinter(ReportSink& sink, StructureIndex& index, bool allBlocks, std::uint64_t capacity = 0,
                TextPrinter::Hooks hooks = {})
      : Parts{TextPrinter(sink, capacity, std::move(hooks)),
              StructureIndex::Recorder(index, {.linesBeyond = allBlocks})},
        TeePrinter(text, structure) {}
};

}  // namespace vantrel
