// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

namespace vantrel::cli {

// Writes all of text to the descriptor; false when it could not be written whole. failure then
// says why, and stays empty for a closed pipe, which stops the output quietly.
bool WriteAll(int descriptor, std::string_view text, std::string& failure);

// "vantrel-report: PATH: MESSAGE\n". The path may come from a folder's walk and the message from
// the system: for a terminal both are escaped like the report's text.
std::string ErrorLine(const std::string& path, std::string_view message, bool escaped);

}  // namespace vantrel::cli
