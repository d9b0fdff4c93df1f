// SPDX-License-Identifier: Apache-2.0
#pragma once

// One field of a table read so that the table goes on without it. For a printer that reads on
// (JSON), a field whose bytes lie outside the file is left out, with an entry in the document's
// errors that names the field, and the block goes on with the next field or row; the report's
// text ends in its failure path there as before, and the first such field of the report's own
// blocks still gives the analysis that outcome. A file that changed under the analysis, or a
// full report, always ends it.
//
// To add one: wrap the read and the line it makes in a lambda, and name the field as --fields
// does:
//
//   ReadOn(image, out, {"export_details", "export directory Name", nameRva},
//          [] { return std::string("export_directory.name"); },
//          [&] { out.Values({"name"}, "Name : %s", view.atString(offset)); });
//
// The path is made only when the read fails. Read a table's own slots (the row itself) outside
// ReadOn: a table whose next slot leaves the file has no next row.

#include <cstdint>
#include <optional>
#include <string>

#include "image_context.h"
#include "report_printer.h"

namespace vantrel {

struct UnreadFieldName {
  const char* block;                  // the block's JSON key
  const char* what;                   // the structure and field, as a message names it
  std::optional<std::uint32_t> rva{};  // the address the field was read at, where it has one
};

// The message of a field that could not be read: "export directory Name: RVA 0x0 maps to no
// byte of the file (it lies in the headers, which end at 0x400)".
std::string UnreadFieldMessage(const ImageContext& image, const UnreadFieldName& name, const AnalysisError& error);

// The failed read told in the field's words, with the place of the bytes that the file holds.
AnalysisError DescribedError(const ImageContext& image, const UnreadFieldName& name, const AnalysisError& error);

// Records, for a printer that does not read on, the report's own field where its text stops.
void NoteTextStop(const ImageContext& image, const UnreadFieldName& name, const AnalysisError& error);

// Records the field as unread on the printer, and on the image when it is the report's own.
void NoteUnreadField(const ImageContext& image, ReportPrinter& out, const UnreadFieldName& name,
                     const std::string& path, const AnalysisError& error);

// Runs read; true when it read. On a printer that does not read on, a failed read fails as ever,
// its message naming the field.
template <typename Path, typename Read>
bool ReadOn(const ImageContext& image, ReportPrinter& out, const UnreadFieldName& name, const Path& path,
            const Read& read) {
  try {
    read();
    return true;
  } catch (const AnalysisError& error) {
    if (error.fileChanged()) throw;
    if (!out.ReadsOn()) {
      // Where the text stops, for the block that reads on after the report (read_on_block.cpp).
      NoteTextStop(image, name, error);
      throw DescribedError(image, name, error);
    }
    NoteUnreadField(image, out, name, path(), error);
    return false;
  }
}

}  // namespace vantrel
