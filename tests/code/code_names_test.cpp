// SPDX-License-Identifier: Apache-2.0
#include "code_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mapped_file.h"
#include "pe_builder.h"
#include "run_process.h"
#include "temp_dir.h"

namespace vantrel {
namespace {

using testing::ExportTable;
using testing::ImportFunction;
using testing::Layout;
using testing::PeBuilder;
using testing::PeImage;

void Put32(std::vector<std::uint8_t>& code, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) code[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// .text at 0x1000 (the entry point, and the export Start), .rdata with a string, the imports of
// KERNEL32.dll by name and by ordinal, and Helper exported at 0x1030. The code is written once
// the builder has placed the slots and the string, then the image built again around it.
PeImage NamedCodeImage(std::vector<std::uint8_t> code) {
  PeBuilder builder(Layout::Pe32Plus);
  builder.machine(0x8664);
  builder.optionalHeader().addressOfEntryPoint = 0x1000;
  code.resize(0x40, 0xCC);
  builder.section({.name = ".text", .characteristics = 0x60000020, .data = std::move(code), .virtualAddress = 0x1000});
  const std::string text = "Hello, world of strings";
  builder.section({.name = ".rdata", .characteristics = 0x40000040, .data = {text.begin(), text.end()},
                   .virtualAddress = 0x2000});
  builder.imports({{.name = "KERNEL32.dll", .functions = {ImportFunction::Named("ExitProcess"), ImportFunction::Ordinal(16)}}});
  ExportTable exports;
  exports.named("Start", 0x1000).named("Helper", 0x1030);
  builder.exports(exports);
  return builder.build();
}

TEST(CodeNames, NameTheSlotsExportsEntryPointAndTextThatCodeReaches) {
  const PeImage layout = NamedCodeImage({});
  const std::uint32_t slot = layout.imports.at(0).iatRva;
  std::vector<std::uint8_t> code = {
      0xFF, 0x15, 0, 0, 0, 0,        // 0x1000 call [rip + d]: the first slot
      0xFF, 0x25, 0, 0, 0, 0,        // 0x1006 jmp [rip + d]: the second slot, an ordinal import
      0x48, 0x8D, 0x0D, 0, 0, 0, 0,  // 0x100C lea rcx, [rip + d]: into the string
      0xE8, 0, 0, 0, 0,              // 0x1013 call Helper
      0xEB, 0xE9,                    // 0x1018 jmp 0x1003: inside the first instruction, no name
      0xE9, 0, 0, 0, 0,              // 0x101A jmp the entry point, which Start names
      0x48, 0x8B, 0x05, 0, 0, 0, 0,  // 0x101F mov rax, [rip + d]: the first slot, read
  };
  Put32(code, 2, slot - 0x1006);
  Put32(code, 8, slot + 8 - 0x100C);
  Put32(code, 15, 0x2000 + 4 - 0x1013);
  Put32(code, 20, 0x1030 - 0x1018);
  Put32(code, 27, 0x1000 - 0x101F);
  Put32(code, 34, slot - 0x1026);
  const PeImage image = NamedCodeImage(code);
  ASSERT_EQ(image.imports.at(0).iatRva, slot);

  testing::TempDir temp;
  const std::string path = temp.write("named.dll", image.bytes);
  Disassembly disassembly(image.bytes);
  ASSERT_TRUE(disassembly.StartAtEntryPoint()) << disassembly.error();
  const CodeNames names = CodeNames::Read(path, image.bytes, disassembly.map());
  std::vector<std::string> found;
  for (const Instruction& each : disassembly.Next(7)) found.push_back(names.NameOf(each));
  EXPECT_EQ(found, (std::vector<std::string>{"KERNEL32.dll!ExitProcess", "KERNEL32.dll!#16", "\"Hello, world of strings\"",
                                             "Helper", "", "Start", "KERNEL32.dll!ExitProcess"}));
}

TEST(CodeNames, LongTextIsShortened) {
  CodeNames names;
  names.AddText(0x2000, 100, std::string(100, 'x'));
  names.AddText(0x1000, 5, "first");
  Instruction reads;
  reads.memoryTarget = 0x2063;
  EXPECT_EQ(names.NameOf(reads), "\"" + std::string(100, 'x') + "\"") << "AddText keeps the text it is given";
  reads.memoryTarget = 0x1004;
  EXPECT_EQ(names.NameOf(reads), "\"first\"");
  reads.memoryTarget = 0x1005;
  EXPECT_EQ(names.NameOf(reads), "");
}

// Every name vantrel-report --disassemble gives an import address table slot is the name
// python3-pefile gives that slot, over the code of real DLLs.
TEST(CodeNames, SlotNamesAreThoseOfPefile) {
  if (::access("/usr/bin/python3", X_OK) != 0 ||
      testing::RunProcess("/usr/bin/python3", {"python3", "-c", "import pefile"}).exitStatus != 0)
    GTEST_SKIP() << "python3-pefile is not installed";
  unsigned real = 0;
  for (const char* path : {"/usr/x86_64-w64-mingw32/lib/zlib1.dll", "/usr/i686-w64-mingw32/lib/zlib1.dll"}) {
    if (::access(path, R_OK) != 0) continue;
    ++real;
    SCOPED_TRACE(path);
    const testing::ProcessResult slots = testing::RunProcess(
        "/usr/bin/python3",
        {"python3", "-c",
         "import pefile, sys\n"
         "pe = pefile.PE(sys.argv[1])\n"
         "for d in pe.DIRECTORY_ENTRY_IMPORT:\n"
         "  for i in d.imports:\n"
         "    n = i.name.decode() if i.name else '#%d' % i.ordinal\n"
         "    print(i.address, d.dll.decode() + '!' + n)\n",
         path});
    ASSERT_EQ(slots.exitStatus, 0) << slots.err;
    std::map<std::uint64_t, std::string> byAddress;
    std::istringstream lines(slots.out);
    for (std::string line; std::getline(lines, line);)
      byAddress[std::stoull(line.substr(0, line.find(' ')))] = line.substr(line.find(' ') + 1);

    std::string reason;
    const std::optional<MappedFile> file = MappedFile::Open(path, &reason);
    ASSERT_TRUE(file) << reason;
    Disassembly disassembly(file->bytes());
    const AddressMap& map = disassembly.map();
    const CodeNames names = CodeNames::Read(path, file->bytes(), map);
    const AddressMap::SectionSpan& text = map.sections().at(0);
    ASSERT_TRUE(disassembly.Start(text.rva));
    unsigned named = 0;
    for (const Instruction& each : disassembly.Next(200000)) {
      if (!each.memoryTarget) continue;
      const auto slot = byAddress.find(map.imageBase() + *each.memoryTarget);
      if (slot == byAddress.end()) continue;
      EXPECT_EQ(names.NameOf(each), slot->second) << each.mnemonic << " " << each.operands;
      ++named;
    }
    EXPECT_GT(named, 10u);
  }
  if (real == 0) GTEST_SKIP() << "no mingw-w64 DLLs installed";
}

}  // namespace
}  // namespace vantrel
