// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pe_builder.h"
#include "recording_sink.h"
#include "rich_fixture.h"

namespace vantrel::testing {
namespace {

// Every prefix of a rich image is analysed; each must end either as the complete report or as a
// leading part of it followed by the failure path. Under the sanitizers this is a sweep of every
// bounds check on the way.
void SweepEveryPrefix(const PeImage& image) {
  const Analysis full = Analyze(image.bytes);
  ASSERT_FALSE(full.failed());
  const std::vector<RecordedLine>& all = full.sink.lines;
  const std::uint64_t signatureEnd = image.lfanew + 4ull;
  std::size_t keptBefore = 0;
  std::size_t failures = 0;
  for (std::size_t n = 0; n <= image.bytes.size(); ++n) {
    const std::vector<std::uint8_t> prefix(image.bytes.begin(),
                                           image.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    const Analysis a = Analyze(prefix);
    ASSERT_TRUE(a.read()) << "prefix " << n;
    if (n < signatureEnd) {
      ASSERT_EQ(a.text(), "H|NO PE File\nH|\n") << "prefix " << n;
      continue;
    }
    if (!a.failed()) {
      ASSERT_EQ(a.sink.lines, all) << "prefix " << n;
      keptBefore = all.size();
      continue;
    }
    ++failures;
    ASSERT_EQ(a.host.errorBoxes.size(), 1u) << "prefix " << n;
    ASSERT_EQ(a.host.errorBoxes[0].first, "Analysis Error");
    ASSERT_EQ(a.host.errorBoxes[0].second, "Vantrel");
    ASSERT_FALSE(a.sink.lines.empty());
    ASSERT_EQ(a.sink.lines.back().text, "") << "prefix " << n;
    const std::size_t kept = a.sink.lines.size() - 1;
    ASSERT_LT(kept, all.size()) << "prefix " << n;
    ASSERT_TRUE(std::equal(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept),
                           a.sink.lines.begin()))
        << "prefix " << n << " kept\n" << a.text();
    // A longer prefix never shows less.
    ASSERT_GE(kept, keptBefore) << "prefix " << n;
    keptBefore = kept;
  }
  EXPECT_GT(failures, 0u);
}

TEST(PrefixSweep, Pe32) { SweepEveryPrefix(RichFixture(Layout::Pe32).build()); }

TEST(PrefixSweep, Pe32Plus) { SweepEveryPrefix(RichFixture(Layout::Pe32Plus).build()); }

// The same with the section table behind a longer optional header and the file header bit at
// odds with the Magic, so those reads are swept too.
TEST(PrefixSweep, MagicAgainstTheBitAndALongerOptionalHeader) {
  SweepEveryPrefix(
      RichFixture(Layout::Pe32Plus).characteristics(0x2122).sizeOfOptionalHeader(0x110).build());
}

}  // namespace
}  // namespace vantrel::testing
