// SPDX-License-Identifier: Apache-2.0
#include "shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vantrel {
namespace {

TEST(SharedLibrary, ResolvesAFunctionOfAnInstalledLibrary) {
  SharedLibrary libc("libc.so.6", "libc6");
  EXPECT_TRUE(libc.Available());
  auto* length = libc.Function<decltype(std::strlen)>("strlen");
  EXPECT_EQ(length("four"), 4u);
}

TEST(SharedLibrary, AMissingLibraryOrSymbolNamesThePackage) {
  SharedLibrary absent("libvantrel-absent.so.0", "libvantrel-absent0");
  EXPECT_FALSE(absent.Available());
  try {
    absent.Symbol("anything");
    FAIL() << "no exception";
  } catch (const MissingLibrary& error) {
    EXPECT_NE(std::string(error.what()).find("install the Debian package libvantrel-absent0"),
              std::string::npos);
  }
  SharedLibrary libc("libc.so.6", "libc6");
  EXPECT_THROW(libc.Symbol("vantrel_no_such_symbol"), MissingLibrary);
}

}  // namespace
}  // namespace vantrel
