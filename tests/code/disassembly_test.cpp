// SPDX-License-Identifier: Apache-2.0
#include "disassembly.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mapped_file.h"
#include "pe_builder.h"
#include "temp_dir.h"

namespace vantrel {
namespace {

using testing::Layout;
using testing::PeBuilder;
using testing::PeImage;

// An image whose one section, .text at RVA 0x1000, holds exactly code (its raw size is the
// code's length, not file-aligned), with the entry point at its start.
PeImage CodeImage(Layout layout, std::uint16_t machine, std::vector<std::uint8_t> code,
                  std::uint32_t entryPoint = 0x1000) {
  PeBuilder builder(layout);
  builder.machine(machine);
  builder.optionalHeader().addressOfEntryPoint = entryPoint;
  // The length is read before code is moved into the section's data below, since a moved-from
  // vector need not keep its size.
  const auto size = static_cast<std::uint32_t>(code.size());
  builder.section({.name = ".text", .characteristics = 0x60000020, .data = std::move(code), .virtualAddress = 0x1000,
                   .sizeOfRawData = size});
  return builder.build();
}

// Joins mnemonic and operands with one space. An instruction without operands gives the bare
// mnemonic, so the expected text is "ret" with no space behind it.
std::string Text(const Instruction& instruction) {
  return instruction.operands.empty() ? instruction.mnemonic : instruction.mnemonic + " " + instruction.operands;
}

std::vector<std::string> Texts(const std::vector<Instruction>& instructions) {
  std::vector<std::string> texts;
  for (const Instruction& each : instructions) texts.push_back(Text(each));
  return texts;
}

// Next is asked for 200 instructions, far more than any row holds, so the section's raw end must
// stop it and not the count. A decoder that ran on into whatever follows the code would add
// entries behind "ret".
TEST(Disassembly, DecodesTheEntryPointOfEachMachineUpToTheSectionsRawEnd) {
  struct Case {
    const char* name;
    Layout layout;
    std::uint16_t machine;
    std::vector<std::uint8_t> code;
    std::vector<std::string> expected;
  };
  // The x86 and x64 rows differ by the prefix 0x48, which makes the move 64 bits wide, and 0x55
  // alone is push ebp or push rbp depending on the mode. A decoder set up for the wrong mode
  // therefore fails on the text. The ARM64 words are stored low byte first.
  const Case cases[] = {
      {"x86", Layout::Pe32, 0x14C, {0x55, 0x89, 0xE5, 0xC3}, {"push ebp", "mov ebp, esp", "ret"}},
      {"x64", Layout::Pe32Plus, 0x8664, {0x55, 0x48, 0x89, 0xE5, 0xC3}, {"push rbp", "mov rbp, rsp", "ret"}},
      {"arm64", Layout::Pe32Plus, 0xAA64, {0xFD, 0x7B, 0xBF, 0xA9, 0xC0, 0x03, 0x5F, 0xD6},
       {"stp x29, x30, [sp, #-0x10]!", "ret"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const PeImage image = CodeImage(row.layout, row.machine, row.code);
    Disassembly code(image.bytes);
    ASSERT_TRUE(code.StartAtEntryPoint()) << code.error();
    const std::vector<Instruction> instructions = code.Next(200);
    EXPECT_EQ(Texts(instructions), row.expected);
    EXPECT_TRUE(code.atEnd());
    // Asking again at the end must give an empty list and not start over.
    EXPECT_TRUE(code.Next(200).empty());
    // Addresses, offsets and bytes of the second instruction.
    const std::uint64_t base = code.imageBase();
    // The EXPECT on the texts lets the test go on after a mismatch, so at() is used here: with
    // fewer than two instructions it throws, which fails the test, and the plain index on the next
    // line is reached only when both exist.
    const Instruction& second = instructions.at(1);
    // The second instruction starts where the first ends. For x64, push rbp is 1 byte, so the RVA
    // is 0x1001; for ARM64 the first word is 4 bytes, so it is 0x1004.
    const std::uint32_t firstSize = static_cast<std::uint32_t>(instructions[0].bytes.size());
    EXPECT_EQ(second.rva, 0x1000 + firstSize);
    EXPECT_EQ(second.va, base + 0x1000 + firstSize);
    // The offset counts from the start of the file, so it builds on the section's raw pointer and
    // not on its RVA.
    EXPECT_EQ(second.offset, image.sections[0].pointerToRawData + firstSize);
    EXPECT_EQ(second.bytes, std::vector<std::uint8_t>(row.code.begin() + firstSize,
                                                      row.code.begin() + firstSize + second.bytes.size()));
  }
}

// The code splits as 55, 48 89 E5, 90, C3. The first call takes two instructions, 4 bytes in all,
// so the second call must begin at the 0x90. Starting again at the entry point or losing a byte
// would change the second list.
TEST(Disassembly, StopsAtTheCountAndGoesOnWhereItStopped) {
  const PeImage image = CodeImage(Layout::Pe32Plus, 0x8664, {0x55, 0x48, 0x89, 0xE5, 0x90, 0xC3});
  Disassembly code(image.bytes);
  ASSERT_TRUE(code.StartAtEntryPoint());
  EXPECT_EQ(Texts(code.Next(2)), (std::vector<std::string>{"push rbp", "mov rbp, rsp"}));
  EXPECT_FALSE(code.atEnd());
  EXPECT_EQ(Texts(code.Next(200)), (std::vector<std::string>{"nop", "ret"}));
}

TEST(Disassembly, ShowsBytesThatDoNotDecodeAsDbAndGoesOn) {
  struct Case {
    const char* name;
    std::uint16_t machine;
    std::vector<std::uint8_t> code;
    std::vector<std::string> expected;
  };
  // The two machines go on differently after a failure. x64 moves on by one byte, so the cut 48 89
  // gives two db lines. ARM64 keeps to its 4-byte words, so a bad word is a single db of four
  // bytes and the two bytes left at the end are one db of two.
  const Case cases[] = {
      // 0x06 (push es) does not exist in 64-bit mode; a cut instruction at the end neither.
      {"x64", 0x8664, {0x06, 0xC3, 0x48, 0x89}, {"db 0x06", "ret", "db 0x48", "db 0x89"}},
      // An ARM64 word that is no instruction, then a word cut by the section's end.
      {"arm64", 0xAA64, {0xFF, 0xFF, 0xFF, 0xFF, 0xC0, 0x03, 0x5F, 0xD6, 0x1F, 0x20},
       {"db 0xff, 0xff, 0xff, 0xff", "ret", "db 0x1f, 0x20"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const PeImage image = CodeImage(Layout::Pe32Plus, row.machine, row.code);
    Disassembly code(image.bytes);
    ASSERT_TRUE(code.StartAtEntryPoint()) << code.error();
    const std::vector<Instruction> instructions = code.Next(200);
    EXPECT_EQ(Texts(instructions), row.expected);
    // Both rows begin with bytes that do not decode, followed by a ret, so the same two checks
    // show that the flag tells db lines from real instructions.
    EXPECT_FALSE(instructions.at(0).decoded);
    EXPECT_TRUE(instructions.at(1).decoded);
  }
}

TEST(Disassembly, GivesTheTargetOfJumpsAndCallsInsideTheImage) {
  struct Case {
    const char* name;
    std::uint16_t machine;
    std::vector<std::uint8_t> code;
    std::vector<std::optional<std::uint32_t>> targets;
  };
  // x64 distances count from the end of the instruction: the call at 0x1000 is 5 bytes long, so +0
  // gives 0x1005, and the 2-byte jump there gives 0x1007 - 2 = 0x1005. The third, at 0x1007, gives
  // 0x100C + 0x40000000, far past the image. ARM64 distances count from the instruction itself:
  // 0x1000 + 8 = 0x1008 and 0x1004 - 4 = 0x1000.
  const Case cases[] = {
      // call +0 (to 0x1005), jmp -2 (to itself), call far outside the image, jmp [rip] (no immediate).
      {"x64",
       0x8664,
       {0xE8, 0, 0, 0, 0, 0xEB, 0xFE, 0xE8, 0, 0, 0, 0x40, 0xFF, 0x25, 0, 0, 0, 0},
       {0x1005, 0x1005, std::nullopt, std::nullopt}},
      // bl +8, b.eq -4, ret.
      {"arm64", 0xAA64, {0x02, 0, 0, 0x94, 0xE0, 0xFF, 0xFF, 0x54, 0xC0, 0x03, 0x5F, 0xD6}, {0x1008, 0x1000, std::nullopt}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const PeImage image = CodeImage(Layout::Pe32Plus, row.machine, row.code);
    Disassembly code(image.bytes);
    ASSERT_TRUE(code.StartAtEntryPoint()) << code.error();
    // One entry for each instruction, in order, with an empty one where there is no target, so a
    // target given to the wrong instruction also fails.
    std::vector<std::optional<std::uint32_t>> targets;
    for (const Instruction& each : code.Next(200)) targets.push_back(each.target);
    EXPECT_EQ(targets, row.targets);
  }
}

TEST(Disassembly, SaysWhyItCannotDecode) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint32_t> start;  // empty: the entry point
    std::string error;
  };
  const std::vector<std::uint8_t> ret = {0xC3};
  PeBuilder tail(Layout::Pe32Plus);
  tail.section({.name = ".text", .characteristics = 0x60000020, .data = ret, .virtualAddress = 0x1000,
                .virtualSize = 0x100, .sizeOfRawData = 1});
  const Case cases[] = {
      {"not PE", std::vector<std::uint8_t>(512, 0x4D), std::nullopt, "not a PE file"},
      {"empty", {}, std::nullopt, "not a PE file"},
      {"EBC", CodeImage(Layout::Pe32Plus, 0xEBC, ret).bytes, std::nullopt, "no decoder for machine 0xEBC"},
      {"ARM Thumb", CodeImage(Layout::Pe32, 0x1C4, ret).bytes, std::nullopt, "no decoder for machine 0x1C4"},
      {"no entry point", CodeImage(Layout::Pe32Plus, 0x8664, ret, 0).bytes, std::nullopt, "no entry point"},
      {"past the raw data", CodeImage(Layout::Pe32Plus, 0x8664, ret).bytes, 0x1001,
       "RVA 0x1001 lies outside every section's raw data in the file"},
      {"in the tail", tail.build().bytes, 0x1010,
       "RVA 0x1010 lies in a section's tail that the file does not back (zero-filled at load)"},
      {"entry point outside", CodeImage(Layout::Pe32Plus, 0x8664, ret, 0x9000).bytes, std::nullopt,
       "RVA 0x9000 lies outside every section's raw data in the file"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Disassembly code(row.bytes);
    EXPECT_FALSE(row.start ? code.Start(*row.start) : code.StartAtEntryPoint());
    EXPECT_EQ(code.error(), row.error);
    EXPECT_TRUE(code.atEnd());
    EXPECT_TRUE(code.Next(200).empty());
  }
}

// An entry point in the headers (tiny and low-alignment files map them executable): decoded as
// the loader maps them, up to where the headers' bytes end.
TEST(Disassembly, DecodesCodeInTheHeaders) {
  PeImage image = CodeImage(Layout::Pe32Plus, 0x8664, {0xC3});
  const std::vector<std::uint8_t> code = {0x90, 0x90, 0xC3};
  std::copy(code.begin(), code.end(), image.bytes.begin() + 0x40);
  Disassembly headers(image.bytes);
  ASSERT_TRUE(headers.Start(0x40)) << headers.error();
  const std::vector<Instruction> decoded = headers.Next(3);
  EXPECT_EQ(Texts(decoded), (std::vector<std::string>{"nop", "nop", "ret"}));
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded[0].offset, 0x40u);
  EXPECT_EQ(decoded[0].rva, 0x40u);
  // It stops where the headers' bytes end, not in the section after them.
  const std::uint64_t sizeOfHeaders = image.bytes[image.optionalHeaderOffset + 60] |
                                      image.bytes[image.optionalHeaderOffset + 61] << 8;
  std::uint64_t end = 0;
  while (!headers.atEnd())
    for (const Instruction& each : headers.Next(1000)) end = each.offset + each.bytes.size();
  EXPECT_EQ(headers.error(), "");
  EXPECT_EQ(end, sizeOfHeaders);
}

// The raw data cut by the end of the file: decoding stops with the file.
TEST(Disassembly, StopsAtTheEndOfTheFile) {
  PeImage image = CodeImage(Layout::Pe32Plus, 0x8664, {0x90, 0x90, 0x90, 0xC3});
  // The section header still claims four bytes, but the file now ends after the first two. The
  // nops before the cut are shown, and the missing bytes give no db lines.
  image.bytes.resize(image.sections[0].pointerToRawData + 2);
  Disassembly code(image.bytes);
  ASSERT_TRUE(code.StartAtEntryPoint()) << code.error();
  EXPECT_EQ(Texts(code.Next(200)), (std::vector<std::string>{"nop", "nop"}));
}

// A file cut on disk while it is decoded: the pages past its new end are lost, and decoding says
// so instead of showing the zeros put in their place, or ending the process.
TEST(Disassembly, SaysWhenTheFileIsCutWhileItIsDecoded) {
  // A nop is one byte, so the number of instructions decoded equals the number of bytes read.
  const PeImage image = CodeImage(Layout::Pe32Plus, 0x8664, std::vector<std::uint8_t>(0x4000, 0x90));
  const testing::TempDir dir;
  const std::string path = dir.write("cut.exe", image.bytes);
  std::string reason;
  std::optional<MappedFile> file = MappedFile::Open(path, &reason);
  ASSERT_TRUE(file) << reason;
  Disassembly code(file->bytes());
  ASSERT_TRUE(code.StartAtEntryPoint());
  // These 16 are decoded before the cut, which puts the truncation in the middle of a run that has
  // already begun.
  EXPECT_EQ(code.Next(16).size(), 16u);
  ASSERT_EQ(::truncate(path.c_str(), 0x1000), 0);
  // Counts what is still decoded after the cut. The loop below ends only when atEnd() turns true,
  // so meeting a lost page must end the decoding as well as set the error.
  std::size_t decoded = 0;
  while (!code.atEnd()) decoded += code.Next(1000).size();
  EXPECT_EQ(code.error(), "the file changed on disk while it was read");
  // Decoding everything would give 0x4000 - 16 = 16368 more instructions. Fewer show that it
  // stopped early and did not count the zeros of the lost pages.
  EXPECT_LT(decoded, 0x4000u - 16);
}

}  // namespace
}  // namespace vantrel
