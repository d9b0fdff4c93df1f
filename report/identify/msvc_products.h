// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace vantrel {

// What a Rich header's product id names: a tool of Visual Studio 2015 or later.
enum class MsvcTool { Other, Compiler, Linker, Assembler, ResourceConverter, Import, Export };
struct MsvcProduct {
  std::uint16_t id;
  const char* name;
  MsvcTool tool;
};
const MsvcProduct* FindMsvcProduct(std::uint16_t id);

// The compiler's minor version (19.MM, the linker's 14.MM) and the Visual Studio release of a
// tool's build number; null for a build before Visual Studio 2015.
struct MsvcRelease {
  std::uint16_t firstBuild;
  unsigned minor;
  const char* release;
};
const MsvcRelease* FindMsvcRelease(std::uint16_t build);

// The Visual Studio release that shipped a linker of this major version; null when unknown.
const char* VisualStudioOfLinker(unsigned major, unsigned minor);

}  // namespace vantrel
