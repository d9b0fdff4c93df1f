// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "pe_builder.h"
#include "recording_sink.h"
#include "rich_fixture.h"

namespace vantrel::testing {
namespace {

using Lines = std::vector<RecordedLine>;

// Index just past the first line of the full report with this text.
std::size_t Through(const Lines& full, const std::string& text) {
  // The result is a count of lines as well as an index: a match at index 4 gives 5, so the matched
  // line itself belongs to the kept part.
  for (std::size_t i = 0; i < full.size(); ++i)
    if (full[i].text == text) return i + 1;
  // This failure is not fatal, so the caller carries on with 0 kept lines and its size check is
  // likely to report a second error.
  ADD_FAILURE() << "no line " << text;
  return 0;
}

// Checks that a failed run shows one error box and exactly the first `kept` lines of the full
// report, followed by one blank line. The ASSERTs return from this helper only, so a caller's loop
// goes on after they fail.
void ExpectFailurePath(const Analysis& a, const Lines& full, std::size_t kept) {
  EXPECT_TRUE(a.read());
  ASSERT_EQ(a.host.errorBoxes.size(), 1u);
  EXPECT_EQ(a.host.errorBoxes[0].first, "Analysis Error");
  EXPECT_EQ(a.host.errorBoxes[0].second, "Vantrel");
  ASSERT_EQ(a.sink.lines.size(), kept + 1);
  // The size check above guarantees at least one line here, so `end() - 1` is valid; it leaves out
  // the closing blank line, which the full report does not have at this place.
  EXPECT_EQ(Render(Lines(a.sink.lines.begin(), a.sink.lines.end() - 1)),
            Render(Lines(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(kept))));
  EXPECT_EQ(a.sink.lines.back().text, "");
}

// Each case damages a copy of a good image and names the last line that must survive.
TEST(FailurePath, ReadOutsideTheFileKeepsTheLinesAddedBefore) {
  struct Case {
    const char* name;
    Layout layout;
    // A plain function pointer is enough because the lambdas below capture nothing; they find
    // their targets through the offsets the builder stored in the image.
    void (*bend)(PeImage&);
    const char* lastKept;  // the last line of the full report that stays
    ReportColor blankColor;
  };
  // The cuts fall inside a field on purpose. For example, `fileHeaderOffset + 6` keeps Machine,
  // NumberOfSections and two of the four bytes of TimeDateStamp, so the section count is the last
  // value shown.
  const Case cases[] = {
      {"file ends right behind the signature", Layout::Pe32,
       [](PeImage& image) { image.bytes.resize(image.fileHeaderOffset); },
       "[ IMAGE_FILE_HEADER ]", ReportColor::clInactiveCaption},
      {"file ends inside TimeDateStamp; the colour switch comes before its read", Layout::Pe32,
       [](PeImage& image) { image.bytes.resize(image.fileHeaderOffset + 6); },
       "NumberOfSections     : 0x4", ReportColor::clGreen},
      {"file ends inside the optional header", Layout::Pe32Plus,
       [](PeImage& image) { image.bytes.resize(image.optionalHeaderOffset + 26); },
       "BaseOfCode                  : 0x1000", ReportColor::clGreen},
      {"file ends inside a section name, after its NUL", Layout::Pe32,
       [](PeImage& image) { image.bytes.resize(image.sectionTableOffset + 6); },
       " 1 Sction Name       : .text", ReportColor::clGreen},
      {"file ends inside the second section header", Layout::Pe32,
       [](PeImage& image) { image.bytes.resize(image.sectionTableOffset + 40 + 20); },
       "VirtualSize          : 0x100      VirtualAddress       : 0x2000", ReportColor::clGreen},
      {"library name without a NUL before the end", Layout::Pe32,
       [](PeImage& image) {
         // The name is then pointed at the last raw byte of the last section. With that byte no
         // longer zero, the search for the terminator runs off the end of the file.
         image.bytes.back() = 'x';
         const SectionPlacement& last = image.sections.back();
         image.put32(image.imports[0].descriptorOffset + 12,
                     last.virtualAddress + last.sizeOfRawData - 1);
       },
       "[ Import Table ]", ReportColor::clGreen},
      {"function name RVA far outside", Layout::Pe32Plus,
       [](PeImage& image) {
         // Bit 63 is clear, so the entry means an import by name rather than by ordinal, and the
         // value is taken as the RVA of that name.
         image.put64(image.imports[1].iatOffset, 0x7FFFFFF0);
       },
       "FirstThunk         : 0x3080", ReportColor::clGreen},
      {"exported name RVA outside the file", Layout::Pe32,
       [](PeImage& image) { image.put32(image.nameTableOffset, 0xFFFFFF00); },
       "\t      2  0x1020             (N/A)", ReportColor::clGreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PeImage whole = RichFixture(c.layout).build();
    PeImage image = whole;
    c.bend(image);
    const Analysis full = Analyze(whole.bytes);
    const Analysis a = Analyze(image.bytes);
    ExpectFailurePath(a, full.sink.lines, Through(full.sink.lines, c.lastKept));
    if (a.failed()) {
      EXPECT_EQ(a.sink.lines.back().color, c.blankColor);
    }
  }
}

// NumberOfSections bounds the walk alone: headers past the real ones are read until one leaves
// the file.
TEST(FailurePath, SectionCountBeyondTheFile) {
  PeImage image = RichFixture(Layout::Pe32).build();
  // Only the count changes; the fixture still has four real headers, so the fifth one is read from
  // whatever bytes follow the table.
  image.put16(image.fileHeaderOffset + 2, 0xFFFF);
  // 4 * 40 skips the real headers, and 16 more bytes hold the fifth one's name (8), VirtualSize
  // (4) and VirtualAddress (4).
  image.bytes.resize(image.sectionTableOffset + 4 * 40 + 16);  // header 5 ends after VirtualAddress
  const Analysis a = Analyze(image.bytes);
  ASSERT_TRUE(a.failed());
  const std::string text = a.text();
  EXPECT_NE(text.find("C|NumberOfSections     : 65535\n"), std::string::npos);
  // The end of the fourth section's flags, the two lines the fifth header still yields, and the
  // failure's blank line.
  const std::string tail =
      "G|\\tINITIALIZED_DATA\n"
      "G|\\tMEM_READ\n"
      "G|\n"
      "G| 5 Sction Name       : $\n"
      "G|VirtualSize          : 0x0        VirtualAddress       : 0x0\n"
      "G|\n";
  // Without this, a shorter text would make the unsigned subtraction below wrap and `substr`
  // throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// Both runs share one sink and one host, so lines or state left by the failed run would show up in
// the second.
TEST(FailurePath, NextAnalysisRunsNormally) {
  const PeImage image = RichFixture(Layout::Pe32).build();
  std::vector<std::uint8_t> cut(image.bytes.begin(),
                                image.bytes.begin() + static_cast<std::ptrdiff_t>(
                                                          image.sectionTableOffset + 60));
  const Analysis reference = Analyze(image.bytes, "/b.dll", "b.dll");

  RecordingSink sink;
  RecordingHost host;
  ShowBytes(cut, "/a.dll", "a.dll", sink, host);
  EXPECT_EQ(ShowBytes(image.bytes, "/b.dll", "b.dll", sink, host).kind, AnalysisOutcome::Kind::Analysed);
  // The one box comes from the first run; the second must add none.
  EXPECT_EQ(host.errorBoxes.size(), 1u);
  EXPECT_EQ(Render(sink.lines), reference.text());
  EXPECT_EQ(host.titles,
            (std::vector<std::string>{kCaption + " : /a.dll", kCaption + " : /b.dll"}));
}

// A view that cannot take more lines refuses them by throwing; the analysis ends in the same
// failure path and nothing escapes to the caller.
class RefusingSink : public RecordingSink {
 public:
  RefusingSink(std::size_t accepted, bool refuseForever)
      : accepted_(accepted), refuseForever_(refuseForever) {}
  void AddLine(std::string_view text) override {
    ++calls_;
    // `calls_` counts refused lines too. With `accepted_` 3, call 4 throws in both modes; call 5
    // passes only when `refuseForever_` is false. Throwing before the base call keeps the refused
    // line out of `lines`.
    if (calls_ > accepted_ && (refuseForever_ || calls_ == accepted_ + 1))
      throw std::length_error("view is full");
    RecordingSink::AddLine(text);
  }

 private:
  std::size_t accepted_;
  bool refuseForever_;
  std::size_t calls_ = 0;
};

TEST(FailurePath, RefusedLineEndsTheAnalysis) {
  const PeImage image = RichFixture(Layout::Pe32Plus).build();
  const Analysis full = Analyze(image.bytes);
  for (bool forever : {false, true}) {
    // The full report must have at least 120 lines, since the expected lines are sliced from it by
    // these counts.
    for (std::size_t accepted : {3u, 4u, 50u, 120u}) {
      SCOPED_TRACE(std::to_string(accepted) + (forever ? " then none" : " then one refused"));
      RefusingSink sink(accepted, forever);
      RecordingHost host;
      AnalysisOutcome outcome;
      EXPECT_NO_THROW(outcome = ShowBytes(image.bytes, "/fixtures/image.dll", "image.dll", sink, host));
      EXPECT_EQ(outcome.kind, AnalysisOutcome::Kind::AnalysisError);
      ASSERT_EQ(host.errorBoxes.size(), 1u);
      EXPECT_EQ(host.errorBoxes[0], (std::pair<std::string, std::string>{"Analysis Error",
                                                                          "Vantrel"}));
      Lines expected(full.sink.lines.begin(),
                     full.sink.lines.begin() + static_cast<std::ptrdiff_t>(accepted));
      // When just one line is refused, the failure path's blank line gets through and takes the
      // sink's current colour. When all are refused, that line is lost too and only the accepted
      // ones remain.
      if (!forever) expected.push_back({sink.current, ""});
      EXPECT_EQ(Render(sink.lines), Render(expected));
    }
  }
}

}  // namespace
}  // namespace vantrel::testing
