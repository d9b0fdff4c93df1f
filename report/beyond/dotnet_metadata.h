// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#include "dump_routines.h"

namespace vantrel {

// The metadata tables of a .NET image, after its metadata root: the table row counts, the
// module, assembly and its references, the P/Invoke imports, the manifest resources and the
// type library's id; with the option, every type, member, attribute and user string, and the
// methods' bodies. The faults met go to the block's errors.
void DumpMetadataTables(const ImageContext& image, ReportPrinter& out, const DumpOptions& options,
                        std::uint64_t root, std::uint32_t rootRva, std::uint32_t size);

}  // namespace vantrel
