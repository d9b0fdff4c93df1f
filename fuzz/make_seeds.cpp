// SPDX-License-Identifier: Apache-2.0
// Writes builder-made PE images into a folder, as seeds for the fuzzer: both layouts, imports
// by name and by ordinal with and without a lookup table, exports with unnamed, named and
// forwarded functions, and a few bent headers.
//   make_seeds OUTPUT_DIRECTORY

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pe_builder.h"

namespace {

using namespace vantrel::testing;

std::vector<ImportLibrary> SomeImports() {
  return {
      {.name = "KERNEL32.dll",
       .functions = {ImportFunction::Named("GetProcAddress", 0x2B5), ImportFunction::Named("ExitProcess", 0x11A),
                     ImportFunction::Ordinal(16)}},
      {.name = "msvcrt.dll", .functions = {ImportFunction::Named("printf", 0x48B)}, .lookupTable = false},
  };
}

ExportTable SomeExports() {
  ExportTable table;
  table.moduleName = "seed.dll";
  table.timeDateStamp = 0x4A5BC60C;
  table.majorVersion = 1;
  table.named("alpha", 0x1000).unnamed(0x1010).named("beta", 0x1020).forwarded("gamma", "NTDLL.RtlAllocateHeap");
  table.unnamed(0);
  return table;
}

PeBuilder Full(Layout layout) {
  PeBuilder builder(layout);
  builder.timeDateStamp(0x4A5BC60C);
  builder.section(".text", 0x60000020, std::vector<std::uint8_t>(64, 0xC3));
  builder.imports(SomeImports());
  builder.exports(SomeExports());
  return builder;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds OUTPUT_DIRECTORY\n");
    return 64;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  const auto write = [&out](const std::string& name, const PeImage& image) { image.writeTo(out / name); };

  write("pe32-full.dll", Full(Layout::Pe32).build());
  write("pe32plus-full.dll", Full(Layout::Pe32Plus).build());
  write("pe32-headers-only.exe", PeBuilder(Layout::Pe32).build());
  write("pe32plus-headers-only.exe", PeBuilder(Layout::Pe32Plus).build());
  write("pe32-imports-only.exe", PeBuilder(Layout::Pe32).imports(SomeImports()).build());
  write("pe32plus-exports-only.dll", PeBuilder(Layout::Pe32Plus).exports(SomeExports()).build());
  write("pe32plus-with-32bit-flag.dll", Full(Layout::Pe32Plus).characteristics(0x2122).build());
  write("pe32-without-32bit-flag.dll", Full(Layout::Pe32).characteristics(0x2002).build());
  write("pe32-short-optional-header.dll", Full(Layout::Pe32).sizeOfOptionalHeader(0xE0 - 16).build());
  write("pe32-shared-section.dll",
        PeBuilder(Layout::Pe32).imports(SomeImports(), ".rdata").exports(SomeExports(), ".rdata").build());

  PeImage names = Full(Layout::Pe32).build();
  names.put32(names.exportDirectoryOffset + 24, 9);  // NumberOfNames above NumberOfFunctions
  write("pe32-more-names-than-functions.dll", names);

  ExportTable many;
  for (unsigned i = 0; i < 300; ++i) many.named("export_" + std::to_string(i), 0x1000 + 16 * i);
  write("pe32-many-exports.dll", PeBuilder(Layout::Pe32).exports(many).build());

  // Certificate tables (the SECURITY entry holds a file offset) behind the image's last section:
  // one PKCS#7 entry of garbage, and one whose entry and table run past the end of the file.
  const auto withCertificate = [](std::uint32_t length, std::uint32_t tableSize) {
    PeImage image = PeBuilder(Layout::Pe32).section(".text", 0x60000020, std::vector<std::uint8_t>(64, 0xC3)).build();
    const auto table = static_cast<std::uint32_t>(image.bytes.size());
    image.bytes.resize(table + 0x28);
    for (std::uint32_t i = 8; i < 0x28; ++i) image.bytes[table + i] = static_cast<std::uint8_t>(0x30 + 7 * i);
    image.put32(table, length);
    image.put32(table + 4, 0x00020200);  // WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA
    image.put32(image.dataDirectoryOffset + 8 * 4, table);
    image.put32(image.dataDirectoryOffset + 8 * 4 + 4, tableSize);
    return image;
  };
  write("pe32-certificate-garbage-pkcs7.exe", withCertificate(0x28, 0x28));
  write("pe32-certificate-table-past-file-end.exe", withCertificate(0x80, 0x100));
  return 0;
}
