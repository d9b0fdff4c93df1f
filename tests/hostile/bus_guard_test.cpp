// SPDX-License-Identifier: Apache-2.0
// A page lost under one file's mapping is blamed on that file alone: every guard of that mapping
// (the analysis and the lanes of its pass over the file) learns of it, a guard of another file in
// flight never does, however many pages are lost.

#include <gtest/gtest.h>
#include <unistd.h>

#include <latch>
#include <optional>
#include <thread>

#include "bus_guard.h"
#include "hostile_support.h"
#include "mapped_file.h"

namespace vantrel::hostile {
namespace {

TEST(BusGuard, ALostPageIsBlamedOnItsFileAlone) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes(std::size_t{1} << 20, 0x5A);  // 256 pages: more faults than any ring held
  const std::string cutPath = dir.write("cut.bin", bytes);
  const std::string keptPath = dir.write("kept.bin", bytes);
  std::optional<MappedFile> cut = MappedFile::Open(cutPath, nullptr);
  std::optional<MappedFile> kept = MappedFile::Open(keptPath, nullptr);
  ASSERT_TRUE(cut && kept);
  const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

  std::latch guarded(3), faultsTaken(1);
  bool keptFaulted = true, laneFaulted = false, cutFaulted = false;
  unsigned keptSum = 0, cutSum = 0;
  // Another file in flight, and a second reader of the cut file's mapping, as a lane of its pass.
  std::thread other([&] {
    const BusGuard guard(kept->bytes().data(), kept->bytes().size());
    guarded.count_down();
    faultsTaken.wait();
    for (std::size_t at = 0; at < kept->bytes().size(); at += pageSize) keptSum += kept->bytes()[at];
    keptFaulted = BusFaulted();
  });
  std::thread lane([&] {
    const BusGuard guard(cut->bytes().data(), cut->bytes().size());
    guarded.count_down();
    faultsTaken.wait();
    laneFaulted = BusFaulted();
  });
  {
    const BusGuard guard(cut->bytes().data(), cut->bytes().size());
    guarded.arrive_and_wait();
    ASSERT_EQ(::truncate(cutPath.c_str(), 0), 0);
    for (std::size_t at = 0; at < cut->bytes().size(); at += pageSize) cutSum += cut->bytes()[at];  // each faults
    cutFaulted = BusFaulted();
    faultsTaken.count_down();
  }
  other.join();
  lane.join();
  EXPECT_TRUE(cutFaulted);
  EXPECT_EQ(cutSum, 0u);  // the lost pages read as zeros
  EXPECT_TRUE(laneFaulted);
  EXPECT_FALSE(keptFaulted);
  EXPECT_EQ(keptSum, 0x5Au * (bytes.size() / pageSize));
}

}  // namespace
}  // namespace vantrel::hostile
