// SPDX-License-Identifier: Apache-2.0
#include "rich_fixture.h"

namespace vantrel::testing {

// Fills a builder with fixed values for the header, sections, imports and exports and returns it
// unbuilt, so a caller can still adjust it. The layout selects the machine, characteristics, image
// base, bound address and module name; the rest is the same for both, apart from a stack reserve
// set only for the 64-bit form.
PeBuilder RichFixture(Layout layout) {
  const bool wide = layout == Layout::Pe32Plus;
  PeBuilder builder(layout);
  builder.machine(wide ? 0x8664 : 0x014C)
      .timeDateStamp(0x4A5BC60C)
      .characteristics(wide ? 0x2022 : 0x2102);

  OptionalHeader& o = builder.optionalHeader();
  o.majorLinkerVersion = 2;
  o.minorLinkerVersion = 25;
  o.sizeOfCode = 0x200;
  o.sizeOfInitializedData = 0x400;
  o.sizeOfUninitializedData = 0x100;
  o.addressOfEntryPoint = 0x1010;
  o.baseOfCode = 0x1000;
  o.baseOfData = 0x2000;
  o.imageBase = wide ? 0x180000000ull : 0x10000000;
  o.majorOperatingSystemVersion = 4;
  o.majorImageVersion = 1;
  o.minorImageVersion = 2;
  o.majorSubsystemVersion = 5;
  o.minorSubsystemVersion = 1;
  o.checkSum = 0xBEEF;
  o.subsystem = 2;
  o.dllCharacteristics = 0x8000;
  // This value needs more than 32 bits, so it is set only where the field is 64 bits wide.
  if (wide) o.sizeOfStackReserve = 0x1000000000ull;

  builder.section(Section{.name = ".text",
                          .characteristics = 0x60000020,
                          .data = std::vector<std::uint8_t>(0x40, 0xC3)});
  // No data is given, only a virtual size: the section takes up memory but brings no bytes.
  builder.section(Section{.name = ".bss", .characteristics = 0xC0000080, .virtualSize = 0x100});

  // The 64-bit address has bits set above the low 32, so a reader that cuts it short shows a
  // different value.
  const std::uint64_t bound = wide ? 0x00007FFE12345678ull : 0x7C801D7Bull;
  ImportFunction exitProcess = ImportFunction::Named("ExitProcess", 0x11A);
  exitProcess.boundValue = bound;
  builder.imports({
      ImportLibrary{.name = "KERNEL32.dll",
                    .functions = {exitProcess, ImportFunction::Named("GetProcAddress", 0x2B5),
                                  ImportFunction::Ordinal(16)}},
      ImportLibrary{.name = "USER32.dll",
                    .functions = {ImportFunction::Named("MessageBoxA", 0x283)},
                    .lookupTable = false,
                    .timeDateStamp = 0xFFFFFFFF,
                    .forwarderChain = 0xFFFFFFFF},
  });

  ExportTable table;
  table.moduleName = wide ? "rich64.dll" : "rich32.dll";
  table.timeDateStamp = 0;
  table.majorVersion = 1;
  table.base = 1;
  // Measured from baseOfCode, the nonzero addresses are 0x10, 0x20 and 0x30, inside the 0x40 bytes
  // of .text.
  table.named("Alpha", 0x1010)
      .unnamed(0x1020)
      .unnamed(0)
      .forwarded("Beta", "KERNEL32.ExitProcess")
      .named("Gamma", 0x1030);
  builder.exports(table);
  return builder;
}

}  // namespace vantrel::testing
