// SPDX-License-Identifier: Apache-2.0
// The first bytes of the file: IMAGE_DOS_HEADER with pefile's names, the DOS stub and its
// message, and the PE signature at e_lfanew, also when e_lfanew points inside the DOS header.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "all_blocks_report.h"
#include "pe_builder.h"

namespace vantrel::testing {
namespace {

using Json = nlohmann::json;

TEST(DosHeader, FieldsStubAndSignature) {
  PeImage image = PeBuilder(Layout::Pe32).section(".text", 0x60000020, {0xC3}).build();
  const std::string message = "This program cannot be run in DOS mode.";
  const std::string stub = "\x0E\x1F\xBA\x0E\x00\xB4\x09\xCD\x21" + message + "\r\r\n$";
  for (std::size_t i = 0; i < stub.size(); ++i) image.bytes[0x40 + i] = static_cast<std::uint8_t>(stub[i]);
  image.put16(0x02, 0x90);
  image.put16(0x1E, 0x1234);  // e_res[1]
  const auto report = AnalyzeAllBlocks<Json>(image.bytes, "/fixtures/dos.exe");
  const Json& json = report.json;
  const Json& header = json.at("dos_header");
  EXPECT_EQ(header.at("e_magic"), 0x5A4D);
  EXPECT_EQ(header.at("e_cblp"), 0x90);
  EXPECT_EQ(header.at("e_res"), (Json{{{"value", 0}}, {{"value", 0x1234}}, {{"value", 0}}, {{"value", 0}}}));
  EXPECT_EQ(header.at("e_res2").size(), 10u);
  EXPECT_EQ(header.at("e_lfanew"), image.lfanew);
  EXPECT_EQ(json.at("dos_stub"), (Json{{"size", image.lfanew - 0x40}, {"offset", 0x40}, {"message", message}}));
  EXPECT_EQ(json.at("pe_signature"), 0x4550);
}

// A tiny file's PE header at 4: the DOS header's later fields are the PE header's bytes, and
// there is no room for a stub.
TEST(DosHeader, LfanewInsideTheDosHeader) {
  PeBuilder builder(Layout::Pe32);
  builder.lfanew(4).section(".text", 0x60000020, {0xC3});
  builder.optionalHeader().sectionAlignment = 4;  // the field at 0x3C: e_lfanew itself
  builder.optionalHeader().fileAlignment = 4;
  const PeImage image = builder.build();
  ASSERT_EQ(image.bytes[0x3C], 4);
  const auto report = AnalyzeAllBlocks<Json>(image.bytes, "/fixtures/tiny.exe");
  EXPECT_EQ(report.json.at("dos_header").at("e_lfanew"), 4);
  EXPECT_FALSE(report.json.contains("dos_stub"));
  EXPECT_EQ(report.json.at("pe_signature"), 0x4550);
  EXPECT_EQ(report.json.at("dos_header").at("e_cp"), 0x4550);  // "PE", at 4
  EXPECT_EQ(report.json.at("file_header").at("machine"), report.json.at("dos_header").at("e_cparhdr"));
}

}  // namespace
}  // namespace vantrel::testing
