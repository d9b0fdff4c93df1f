// SPDX-License-Identifier: Apache-2.0
#include "identify_file.h"

#include <optional>

#include "bus_guard.h"
#include "image_context.h"
#include "mapped_file.h"
#include "pe_layout.h"

namespace vantrel {

FileIdentification IdentifyFile(const std::string& path) {
  FileIdentification result;
  std::optional<MappedFile> file = MappedFile::Open(path, &result.message);
  if (!file) {
    result.kind = AnalysisOutcome::Kind::ReadError;
    return result;
  }
  const BusGuard guard(file->bytes().data(), file->bytes().size());
  const ByteView view(file->bytes());
  if (!view.contains(0, 2) || view.u16(0) != kDosSignature || !view.contains(kLfanewOffset, 4) ||
      !view.contains(view.u32(kLfanewOffset), 4) || view.u32(view.u32(kLfanewOffset)) != kPeSignature) {
    result.kind = AnalysisOutcome::Kind::NotPe;
    return result;
  }
  try {
    ImageContext image(view, view.u32(kLfanewOffset));
    image.setAllBlocks(true);
    // Only the regions the rules name are read: no pass over the whole file.
    image.setWholeFile(false);
    result.identification = Identify(image);
  } catch (const std::exception& error) {
    result.kind = AnalysisOutcome::Kind::AnalysisError;
    result.message = error.what();
  }
  if (BusFaulted()) {
    result.kind = AnalysisOutcome::Kind::AnalysisError;
    result.message = "the file was cut short while it was read";
    result.identification = {};
  }
  return result;
}

}  // namespace vantrel
