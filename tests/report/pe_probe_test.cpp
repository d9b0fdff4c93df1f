// SPDX-License-Identifier: Apache-2.0
// The probe that sorts out files before their analysis must never leave out a file that the
// analysis takes for a PE file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "pe_builder.h"
#include "pe_probe.h"
#include "recording_printer.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

// "MZ", e_lfanew, and "PE\0\0" there when the file reaches that far; size bytes in all.
std::vector<std::uint8_t> Headers(std::size_t size, std::uint32_t lfanew) {
  std::vector<std::uint8_t> bytes(size, 0);
  const auto put = [&](std::uint64_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
      if (at + i < bytes.size()) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, 0x5A4D, 2);
  put(kLfanewOffset, lfanew, 4);
  put(lfanew, 0x4550, 4);
  return bytes;
}

TEST(PeProbe, AgreesWithTheAnalysis) {
  std::vector<std::uint8_t> wrongSignature = Headers(0x100, 0x80);
  wrongSignature[0x83] = 1;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool pe;
  };
  const Case cases[] = {
      {"a built image", PeBuilder(Layout::Pe32Plus).build().bytes, true},
      {"its signature far from the start", PeBuilder(Layout::Pe32).lfanew(0x2000).build().bytes, true},
      {"its signature inside the DOS header", Headers(0x40, 0x20), true},
      {"its signature across the first bytes read", Headers(0x400, 0x1FE), true},
      {"the file ends inside the signature, past the first bytes read", Headers(0x200, 0x1FE), false},
      {"the file ends inside the signature", Headers(0x82, 0x80), false},
      {"e_lfanew past the end", Headers(0x100, 0xFFFFFFF0), false},
      {"the file ends inside e_lfanew", Headers(0x3E, 0x80), false},
      {"the wrong signature", wrongSignature, false},
      {"MZ alone", {'M', 'Z'}, false},
      {"text", {'h', 'i', '\n'}, false},
      {"empty", {}, false},
  };
  TempDir temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPrinter printer;
    const AnalysisOutcome outcome = AnalyzeBytes(c.bytes, "x", "x", printer, {.silentWhenNotPe = true});
    ASSERT_EQ(outcome.kind != AnalysisOutcome::Kind::NotPe, c.pe);
    EXPECT_EQ(MayBePeFile(temp.write("file", c.bytes)), c.pe);
  }
}

// What cannot be read is left to the analysis, which reports why.
TEST(PeProbe, WhatCannotBeReadMayBeAPeFile) {
  TempDir temp;
  std::filesystem::create_directory(temp.file("folder"));
  EXPECT_TRUE(MayBePeFile(temp.file("folder")));
  EXPECT_TRUE(MayBePeFile(temp.file("missing")));
}

}  // namespace
}  // namespace vantrel::testing
