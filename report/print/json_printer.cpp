// SPDX-License-Identifier: Apache-2.0
#include "json_printer.h"

namespace vantrel {
namespace {

// Hands buffered JSON to the output once 65536 bytes have gathered; Finish adds the newline and
// sends the rest whatever its size.
constexpr std::size_t kFlushSize = 1 << 16;

}  // namespace

void JsonTextWriter::Flush() {
  if (buffer_.GetSize() < kFlushSize) return;
  output_({buffer_.GetString(), buffer_.GetSize()});
  buffer_.Clear();
}

void JsonTextWriter::Finish() {
  buffer_.Put('\n');
  output_({buffer_.GetString(), buffer_.GetSize()});
  buffer_.Clear();
}

}  // namespace vantrel
