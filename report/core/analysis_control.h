// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstdint>

namespace vantrel {

// What a caller shares with an analysis running on another thread: a request to stop, and how
// far the pass over the whole file has come. The pass counts the bytes each of its lanes has read
// against the bytes all of them will read, so done/total is the share of its work behind it.
struct AnalysisControl {
  std::atomic<bool> cancelled{false};
  std::atomic<std::uint64_t> passBytesDone{0};
  std::atomic<std::uint64_t> passBytesTotal{0};
};

}  // namespace vantrel
