// SPDX-License-Identifier: Apache-2.0
#include <cstdio>

#include "dump_routines.h"
#include "file_pass.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kSectionHeaderSize = 40;

// The text shows three decimals; the JSON carries the full value beside it.
struct Decimals {
  explicit Decimals(double value) { std::snprintf(text, sizeof text, "%.3f", value); }
  char text[16];
};

}  // namespace

void DumpEntropy(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  if (!image.wholeFile()) return;  // the block is all whole-file facts
  const ByteView& view = image.view();
  const FilePass& pass = WholeFilePass(image);
  out.Title("[ Entropy ]");
  out.Role(ReportColor::clGreen);
  out.Values({nullptr}, "File        : %s", Decimals(pass.entropy).text);
  out.ExtraNumber("entropy", pass.entropy);
  // The specified "sections" array is complete before this block runs, so the sections' entropy
  // goes into an array of its own, in the same order.
  out.Open("sections_entropy", Shape::Array);
  for (std::size_t index = 0; index < pass.sectionEntropy.size(); ++index) {
    char name[9] = {};
    view.fixedString(image.sectionTable() + kSectionHeaderSize * index, 8).copy(name, 8);
    out.Open(nullptr, Shape::Object);
    out.Values({nullptr, "name", nullptr}, "%2d %-8s : %s", static_cast<int>(index + 1), name,
               Decimals(pass.sectionEntropy[index]).text);
    out.ExtraNumber("entropy", pass.sectionEntropy[index]);
    out.Close();
  }
  out.Close();
  if (image.numberOfSections() > pass.sectionEntropy.size())
    out.Values({nullptr}, "(%u further section headers not measured)",
               static_cast<unsigned>(image.numberOfSections() - pass.sectionEntropy.size()));
  out.Text("");
}

}  // namespace vantrel
