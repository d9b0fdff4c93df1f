// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel {

// A mapped file that another program truncates while it is read raises SIGBUS at the first read
// past its new end. While a BusGuard lives, such a fault on its thread inside its region puts a
// page of zeros in place of the lost one and is recorded; the checked reader then fails the
// analysis through its error path. A SIGBUS anywhere else still ends the process as it would.
class BusGuard {
 public:
  BusGuard(const std::uint8_t* begin, std::size_t size);
  ~BusGuard();
  BusGuard(const BusGuard&) = delete;
  BusGuard& operator=(const BusGuard&) = delete;
};

// Whether a read on this thread has lost its page since the guard began.
bool BusFaulted();

}  // namespace vantrel
