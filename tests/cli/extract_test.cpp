// SPDX-License-Identifier: Apache-2.0
// vantrel-report --extract: the bytes a field path names, or the data a row points at.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command.h"
#include "pe_builder.h"
#include "resource_builder.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

std::string Slice(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint64_t size) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Extract, WritesAFieldsBytesOrTheDataARowPointsAt) {
  TempDir temp;
  PeBuilder builder;
  const std::vector<std::uint8_t> code(0x180, 0xC3);
  builder.section(".text", 0x60000020, code);
  const std::vector<std::uint8_t> manifest = {'<', '?', 'x', 'm', 'l', '?', '>'};
  AddResources(builder, {{24, 1, 0x409, manifest}});
  PeImage image = builder.build();
  const std::string overlay = "overlay bytes after the image";
  image.bytes.insert(image.bytes.end(), overlay.begin(), overlay.end());
  const std::string path = temp.write("fixture.exe", image.bytes);

  const struct {
    const char* field;
    std::string bytes;
  } cases[] = {
      {"file_header.machine", Slice(image.bytes, image.fileHeaderOffset, 2)},
      {"sections[0]", Slice(image.bytes, image.sections[0].pointerToRawData, image.sections[0].sizeOfRawData)},
      {"resources[0]", std::string(manifest.begin(), manifest.end())},
      {"overlay", overlay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const ProcessResult r = RunCommand({"--extract", c.field, path});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, c.bytes);
  }

  const std::string out = temp.path() + "/machine.bin";
  EXPECT_EQ(RunCommand({"--extract", "file_header.machine", "-o", out, path}).exitStatus, 0);
  EXPECT_EQ(ReadWhole(out), Slice(image.bytes, image.fileHeaderOffset, 2));
}

TEST(Extract, SaysWhenThePathNamesNothingOrNoByteAndNeverWritesToATerminalOrTheFile) {
  TempDir temp;
  const PeImage image = PeBuilder().section(".text", 0x60000020, std::vector<std::uint8_t>(0x10, 0x90)).build();
  const std::string path = temp.write("fixture.exe", image.bytes);
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"--extract", "no_such.field", path}, 3, "no field no_such.field in the file"},
      {{"--extract", "sections[0].name_text", path}, 3, "no field"},
      {{"--extract", "data_directories[0].name", path}, 2, "data_directories[0].name names no byte of the file"},
      {{"--extract", "file_header", "-o", path, path}, 64, "-o names the file that is read"},
      {{"--extract", "file_header", path, path}, 64, "--extract needs exactly one FILE"},
      {{"--extract", "file_header", "--json", path}, 64, "--extract cannot be used with"},
      {{"-o", "x", path}, 64, "-o needs --extract"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const ProcessResult r = RunCommand(c.args);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadWhole(path), std::string(image.bytes.begin(), image.bytes.end())) << "the file read is untouched";

  ProcessOptions terminal;
  terminal.stdoutIsTerminal = true;
  const ProcessResult r = RunCommand({"--extract", "file_header", path}, terminal);
  EXPECT_EQ(r.exitStatus, 64);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace vantrel::testing
