// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "pe_builder.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

// push rbp / mov rbp, rsp / call +0 / ret at the entry point 0x1000 of a PE32+ image, the
// section's raw data ending with them.
std::vector<std::uint8_t> X64Image(std::uint16_t machine = 0x8664, std::uint32_t entryPoint = 0x1000) {
  // The instructions are 1, 3, 5 and 1 bytes long and so start at 0x1000, 0x1001, 0x1004 and
  // 0x1009. The call's displacement of 0 counts from the instruction after it, which makes 0x1009
  // its target.
  std::vector<std::uint8_t> code = {0x55, 0x48, 0x89, 0xE5, 0xE8, 0, 0, 0, 0, 0xC3};
  PeBuilder builder(Layout::Pe32Plus);
  // Only the header's machine changes with the argument; the code stays x64. That lets the tests
  // show that the decoder is chosen by the header.
  builder.machine(machine);
  // With this base the printed addresses need more than 32 bits: 0x140000000 + 0x1000 =
  // 0x140001000.
  builder.optionalHeader().imageBase = 0x140000000;
  builder.optionalHeader().addressOfEntryPoint = entryPoint;
  // The raw size is exactly the 10 bytes of code. Padding up to a file alignment would be decoded
  // as further instructions after ret, and the listings of four lines would no longer hold.
  builder.section({.name = ".text", .characteristics = 0x60000020, .data = code, .virtualAddress = 0x1000,
                   .sizeOfRawData = static_cast<std::uint32_t>(code.size())});
  return builder.build().bytes;
}

class DisassembleCommand : public ::testing::Test {
 protected:
  TempDir dir_;
  // Members are initialized in the order of their declaration, so dir_ has to stay above this one,
  // whose initializer writes into it.
  std::string image_ = dir_.write("code.exe", X64Image());
};

TEST_F(DisassembleCommand, PrintsOneLinePerInstructionInAFixedLayout) {
  const ProcessResult entry = RunCommand({"--disassemble", "entry", image_});
  EXPECT_EQ(entry.exitStatus, 0) << entry.err;
  // The bytes column is 44 characters wide, room for 15 bytes of two digits with spaces between
  // them (15 * 3 - 1). Cutting off as many spaces as the bytes take keeps the mnemonics aligned:
  // "48 89 e5" takes 8 and leaves 36.
  const std::string bytesColumn(44, ' ');
  EXPECT_EQ(entry.out,
            "0000000140001000  55" + bytesColumn.substr(2) + "  push rbp\n"
            "0000000140001001  48 89 e5" + bytesColumn.substr(8) + "  mov rbp, rsp\n"
            "0000000140001004  e8 00 00 00 00" + bytesColumn.substr(14) + "  call 0x140001009\n"
            "0000000140001009  c3" + bytesColumn.substr(2) + "  ret\n");
  // The same from an RVA, in decimal or hex, and bounded by --count.
  const ProcessResult counted = RunCommand({"--disassemble=4097", "--count", "2", image_});
  // 4097 is 0x1001, so the listing starts at the second instruction and --count ends it before
  // ret.
  EXPECT_EQ(Lines(counted.out).size(), 2u);
  // The argument is relative to the image base, while the 16 digits printed are the full address.
  EXPECT_EQ(counted.out.substr(0, 16), "0000000140001001");
  EXPECT_EQ(RunCommand({"--disassemble", "0x1001", "--count=2", image_}).out, counted.out);
}

TEST_F(DisassembleCommand, WritesJsonLines) {
  const ProcessResult result = RunCommand({"--json", "--disassemble", "entry", image_});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::vector<nlohmann::json> lines;
  for (std::string_view line : Lines(result.out)) lines.push_back(nlohmann::json::parse(line));
  // Stops the test here if a line is missing, since the checks below index into the vector.
  ASSERT_EQ(lines.size(), 4u);
  // The address is a plain JSON number: 0x140000000 + 0x1001 = 5368713217. The bytes stand without
  // the spaces of the text form.
  EXPECT_EQ(lines[1], nlohmann::json::parse(
                          R"({"address": 5368713217, "bytes": "4889e5", "mnemonic": "mov", "operands": "rbp, rsp"})"));
  // An instruction without operands still has the key, with an empty string.
  EXPECT_EQ(lines[3]["operands"], "");
}

// Status 1 means that the file was read but has nothing to disassemble as asked, 2 that it could
// not be read, and 64 that the arguments are wrong.
TEST_F(DisassembleCommand, ExitStatuses) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;  // on standard error
  };
  // An entry point RVA of 0 is how a DLL says that it has none, so it must not be taken for an
  // address to decode.
  const std::string noEntry = dir_.write("no-entry.dll", X64Image(0x8664, 0));
  const std::string ebc = dir_.write("ebc.efi", X64Image(0xEBC));
  const std::string arm = dir_.write("arm.dll", X64Image(0x1C4));
  const std::string text = dir_.write("text.txt", std::vector<std::uint8_t>(100, 'a'));
  // The section's raw data covers 0x1000 to 0x1009, so 0x2000 is outside it. 0x100000000 is one
  // more than a 32-bit RVA can hold, and 0x10zz must be refused whole, not read as 0x10.
  const Case cases[] = {
      {"no entry point", {"--disassemble", "entry", noEntry}, 1, noEntry + ": no entry point"},
      {"EBC", {"--disassemble", "entry", ebc}, 1, ebc + ": no decoder for machine 0xEBC"},
      {"32-bit ARM", {"--disassemble", "entry", arm}, 1, "no decoder for machine 0x1C4"},
      {"not PE", {"--disassemble", "entry", text}, 1, "not a PE file"},
      {"outside", {"--disassemble", "0x2000", image_}, 1, "RVA 0x2000 lies outside every section's raw data"},
      {"missing file", {"--disassemble", "entry", dir_.file("none")}, 2, "Read File Error"},
      {"count 0", {"--disassemble", "entry", "--count", "0", image_}, 64, "invalid count '0'"},
      {"count not a number", {"--disassemble", "entry", "--count", "ten", image_}, 64, "invalid count"},
      {"negative count", {"--disassemble", "entry", "--count=-1", image_}, 64, "invalid count"},
      {"bad RVA", {"--disassemble", "0x10zz", image_}, 64, "invalid RVA '0x10zz'"},
      {"RVA past 32 bits", {"--disassemble", "0x100000000", image_}, 64, "invalid RVA"},
      {"no value", {image_, "--disassemble"}, 64, "needs a value"},
      {"two files", {"--disassemble", "entry", image_, image_}, 64, "exactly one FILE"},
      {"count alone", {"--count", "3", image_}, 64, "--count needs --disassemble"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const ProcessResult result = RunCommand(row.args);
    EXPECT_EQ(result.exitStatus, row.status);
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    if (row.status != 0) {
      EXPECT_EQ(result.out, "");
    }
  }
}

// GNU objdump of mingw-w64 and capstone must split real DLLs' entry code, 64-bit and 32-bit, into
// the same instructions, at the same addresses, with the same bytes.
TEST(DisassembleOracle, AgreesWithObjdumpOnRealDllsEntryPoints) {
  const std::string objdump = "/usr/bin/x86_64-w64-mingw32-objdump";
  std::vector<std::string> dlls;
  // Either DLL alone is enough to run the test; the one objdump reads both the 64-bit and the
  // 32-bit file.
  for (const char* candidate : {"/usr/x86_64-w64-mingw32/lib/zlib1.dll", "/usr/i686-w64-mingw32/lib/zlib1.dll"})
    if (std::filesystem::exists(candidate)) dlls.emplace_back(candidate);
  if (!std::filesystem::exists(objdump) || dlls.empty()) GTEST_SKIP() << "mingw-w64 objdump or its DLLs not installed";

  for (const std::string& dll : dlls) {
    SCOPED_TRACE(dll);
    const ProcessResult ours = RunCommand({"--json", "--disassemble", "entry", "--count", "60", dll});
    ASSERT_EQ(ours.exitStatus, 0) << ours.err;
    // What the command decoded sets the range that objdump is then asked for, so both cover the
    // same bytes.
    std::map<std::uint64_t, std::string> expected;  // address -> bytes
    std::uint64_t end = 0;
    for (std::string_view line : Lines(ours.out)) {
      const nlohmann::json instruction = nlohmann::json::parse(line);
      if (instruction["mnemonic"] == "db") break;  // objdump writes those its own way
      const std::uint64_t address = instruction["address"];
      const std::string bytes = instruction["bytes"];
      expected[address] = bytes;
      // Two hex digits make a byte, so "4889e5" moves the end 3 bytes past its address. objdump's
      // stop address is exclusive, which makes this the end of the last instruction kept.
      end = address + bytes.size() / 2;
    }
    // An early "db" could leave little or nothing to compare. The check also has to come before
    // begin() is dereferenced below, which an empty map does not allow.
    ASSERT_GT(expected.size(), 10u);
    std::ostringstream start, stop;
    start << "--start-address=0x" << std::hex << expected.begin()->first;
    stop << "--stop-address=0x" << std::hex << end;
    const ProcessResult theirs = RunProcess(objdump, {objdump, "-d", start.str(), stop.str(), dll});
    ASSERT_EQ(theirs.exitStatus, 0) << theirs.err;
    // "   1e0141320:\t48 8b 05 99 69 01 00 \tmov ...": a line without a third column goes on with
    // the bytes of the instruction above it.
    std::map<std::uint64_t, std::string> found;
    std::uint64_t last = 0;
    for (std::string_view line : Lines(theirs.out)) {
      // Instruction lines have only blanks and hex digits before the colon and tab. This drops
      // headings, symbol labels and the line that names the file format.
      const std::size_t colon = line.find(":\t");
      if (colon == std::string_view::npos ||
          line.substr(0, colon).find_first_not_of(" 0123456789abcdef") != std::string_view::npos)
        continue;
      const std::uint64_t address = std::stoull(std::string(line.substr(0, colon)), nullptr, 16);
      std::string_view rest = line.substr(colon + 2);
      const std::size_t tab = rest.find('\t');
      std::string bytes;
      for (char c : rest.substr(0, tab))
        if (c != ' ') bytes.push_back(c);
      // The address in last stays that of the instruction's first line, so several continuation
      // lines would all be joined to it. objdump puts 7 bytes on a line for x86, so a 10-byte
      // instruction comes as 7 and 3.
      if (tab == std::string_view::npos && found.count(last)) {
        found[last] += bytes;
      } else {
        found[address] = bytes;
        last = address;
      }
    }
    // Only addresses and bytes are compared, as the two tools write mnemonics and operands in
    // different syntaxes.
    EXPECT_EQ(found, expected);
  }
}

}  // namespace
}  // namespace vantrel::testing
