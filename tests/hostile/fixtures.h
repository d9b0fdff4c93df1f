#pragma once

#include "pe_builder.h"

namespace vantrel::hostile {

// A DLL of the given layout with a code section, two imported libraries (by name, by ordinal,
// one without a lookup table) and exports (named, unnamed, forwarded): every block of the
// report has something to show.
inline testing::PeBuilder FullBuilder(testing::Layout layout) {
  using testing::ImportFunction;
  testing::ExportTable exports;
  exports.moduleName = "hostile.dll";
  exports.named("alpha", 0x1000).unnamed(0x1010).forwarded("beta", "OTHER.gamma");
  return testing::PeBuilder(layout)
      .timeDateStamp(0x4A5BC60C)
      .section(".text", 0x60000020, std::vector<std::uint8_t>(32, 0xC3))
      .imports({{.name = "KERNEL32.dll",
                 .functions = {ImportFunction::Named("ExitProcess", 0x11A), ImportFunction::Ordinal(16)}},
                {.name = "msvcrt.dll", .functions = {ImportFunction::Named("printf", 7)}, .lookupTable = false}})
      .exports(exports);
}

inline testing::PeImage FullImage(testing::Layout layout) { return FullBuilder(layout).build(); }

}  // namespace vantrel::hostile
