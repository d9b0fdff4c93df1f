// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>

#include "text_encoding.h"

namespace vantrel {
namespace {

TEST(AppendEscapedForTerminal, ControlCharactersBecomeVisible) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain text\twith a tab", "plain text\twith a tab"},
      {"\x1B]0;X\x07", "\\x1B]0;X\\x07"},  // sets the window title when obeyed
      {"\x1B[2J", "\\x1B[2J"},
      {"hidden\rshown", "hidden\\x0Dshown"},
      {std::string("\0\x01\n\x1F ", 5), "\\x00\\x01\\x0A\\x1F "},
      {"\x7F~", "\\x7F~"},
      {"\x80\x85\x9B\x9F", "\\x80\\x85\\x9B\\x9F"},  // bytes that are not UTF-8: Latin-1 C1
      {"\xC2\x85 \xC2\x9B", "\\xC2\\x85 \\xC2\\x9B"},  // C1 characters in UTF-8
      {"\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xE9t\xE9 \xFF\xA0", "\xE9t\xE9 \xFF\xA0"},  // other bytes outside UTF-8 stay as they are
      {"\xC2\x1B", "\xC2\\x1B"},                     // a cut sequence before a control
      {"\xE2\x82\x1B", "\xE2\\x82\\x1B"},    // a cut sequence's C1 byte stands alone
      {"a long run of printable ASCII\x1B[31m then more", "a long run of printable ASCII\\x1B[31m then more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out = "kept:";
    AppendEscapedForTerminal(c.in, out);
    EXPECT_EQ(out, "kept:" + c.out);
    // The fast path must never let through a line that needs escaping.
    if (c.out != c.in) {
      EXPECT_FALSE(IsPlainTerminalText(c.in));
    }
  }
  EXPECT_TRUE(IsPlainTerminalText("\tOrdinal  AddressOfFunction  FunctionOfName\t~"));
  EXPECT_FALSE(IsPlainTerminalText("\tOrdinal  AddressOfFunction  \xE2\x82\xAC"));  // decided the slow way
}

}  // namespace
}  // namespace vantrel
