// SPDX-License-Identifier: Apache-2.0
#include "msvc_products.h"

#include <iterator>

namespace vantrel {
namespace {

// The product ids of the Visual Studio 2015 and later tools (docs/identification.md gives the
// sources).
constexpr MsvcProduct kProducts[] = {
    {0x0001, "Import0", MsvcTool::Import},       {0x00FF, "Cvtres1400", MsvcTool::ResourceConverter},
    {0x0100, "Export1400", MsvcTool::Export},    {0x0101, "Implib1400", MsvcTool::Import},
    {0x0102, "Linker1400", MsvcTool::Linker},    {0x0103, "Masm1400", MsvcTool::Assembler},
    {0x0104, "Utc1900_C", MsvcTool::Compiler},   {0x0105, "Utc1900_CPP", MsvcTool::Compiler},
};

// The first build of each release, from the compilers' _MSC_FULL_VER; in order of build.
constexpr MsvcRelease kReleases[] = {
    {23026, 0, "Visual Studio 2015"},          {23506, 0, "Visual Studio 2015 Update 1"},
    {23918, 0, "Visual Studio 2015 Update 2"}, {24210, 0, "Visual Studio 2015 Update 3"},
    {25017, 10, "Visual Studio 2017 15.0"},    {25506, 11, "Visual Studio 2017 15.3"},
    {25830, 12, "Visual Studio 2017 15.5"},    {26128, 13, "Visual Studio 2017 15.6"},
    {26428, 14, "Visual Studio 2017 15.7"},    {26726, 15, "Visual Studio 2017 15.8"},
    {27023, 16, "Visual Studio 2017 15.9"},    {27508, 20, "Visual Studio 2019 16.0"},
    {27702, 21, "Visual Studio 2019 16.1"},    {27905, 22, "Visual Studio 2019 16.2"},
    {28105, 23, "Visual Studio 2019 16.3"},    {28314, 24, "Visual Studio 2019 16.4"},
    {28610, 25, "Visual Studio 2019 16.5"},    {28805, 26, "Visual Studio 2019 16.6"},
    {29111, 27, "Visual Studio 2019 16.7"},    {29333, 28, "Visual Studio 2019 16.8"},
    {29910, 28, "Visual Studio 2019 16.9"},    {30037, 29, "Visual Studio 2019 16.10"},
    {30133, 29, "Visual Studio 2019 16.11"},   {30705, 30, "Visual Studio 2022 17.0"},
    {31104, 31, "Visual Studio 2022 17.1"},    {31329, 32, "Visual Studio 2022 17.2"},
    {31629, 33, "Visual Studio 2022 17.3"},    {31933, 34, "Visual Studio 2022 17.4"},
    {32215, 35, "Visual Studio 2022 17.5"},    {32532, 36, "Visual Studio 2022 17.6"},
    {32822, 37, "Visual Studio 2022 17.7"},    {33130, 38, "Visual Studio 2022 17.8"},
    {33519, 39, "Visual Studio 2022 17.9"},    {33808, 40, "Visual Studio 2022 17.10"},
    {34120, 41, "Visual Studio 2022 17.11"},   {34433, 42, "Visual Studio 2022 17.12"},
};
// Builds past the last release known here still name it, as a lower bound.
constexpr std::uint16_t kLastKnownBuild = 36000;

struct LinkerRelease {
  unsigned major;
  unsigned firstMinor;
  const char* release;
};
constexpr LinkerRelease kLinkerReleases[] = {
    {6, 0, "Visual Studio 6.0"},   {7, 0, "Visual Studio .NET 2002"}, {7, 10, "Visual Studio .NET 2003"},
    {8, 0, "Visual Studio 2005"},  {9, 0, "Visual Studio 2008"},       {10, 0, "Visual Studio 2010"},
    {11, 0, "Visual Studio 2012"}, {12, 0, "Visual Studio 2013"},      {14, 0, "Visual Studio 2015"},
    {14, 10, "Visual Studio 2017"}, {14, 20, "Visual Studio 2019"},   {14, 30, "Visual Studio 2022"},
};

}  // namespace

const MsvcProduct* FindMsvcProduct(std::uint16_t id) {
  for (const MsvcProduct& product : kProducts)
    if (product.id == id) return &product;
  return nullptr;
}

const MsvcRelease* FindMsvcRelease(std::uint16_t build) {
  if (build < kReleases[0].firstBuild || build > kLastKnownBuild) return nullptr;
  const MsvcRelease* found = nullptr;
  for (const MsvcRelease& release : kReleases)
    if (release.firstBuild <= build) found = &release;
  return found;
}

const char* VisualStudioOfLinker(unsigned major, unsigned minor) {
  const char* found = nullptr;
  for (const LinkerRelease& release : kLinkerReleases)
    if (release.major == major && release.firstMinor <= minor) found = release.release;
  return found;
}

}  // namespace vantrel
