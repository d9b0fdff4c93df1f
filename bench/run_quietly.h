// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

namespace vantrel::bench {

// Runs a command (looked up in PATH) with its standard output thrown away; true when it exits 0.
bool RunQuietly(const std::vector<std::string>& command);

}  // namespace vantrel::bench
