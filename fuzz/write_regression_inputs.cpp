// SPDX-License-Identifier: Apache-2.0
// write_regression_inputs FOLDER: writes the builder-made hostile images, and an image with every
// load block in each layout, into FOLDER under the names they have in fuzz/regressions. The
// images come from the fixtures the block tests check, so the committed inputs are the shapes
// those tests know to end.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iterator>

#include "metadata_builder.h"
#include "regression_fixtures.h"

namespace {

using vantrel::testing::Coded;
using vantrel::testing::Layout;
using vantrel::testing::MetadataFixture;
using vantrel::testing::PeImage;
namespace fixtures = vantrel::testing;
namespace table = vantrel::testing::table;

// The small assembly of the .NET tests, bent.
PeImage Assembly(const std::function<void(MetadataFixture&)>& bend) {
  MetadataFixture fixture = fixtures::SmallAssembly();
  bend(fixture);
  return fixture.Image();
}

struct Input {
  const char* file;
  std::function<PeImage()> make;
};

const Input kInputs[] = {
    {"hard-path-tls-callbacks-to-file-end.dll",
     [] { return fixtures::TlsWithoutTerminator(Layout::Pe32Plus, (0x200 - 0x40) / 8); }},
    {"hard-path-tls-callbacks-past-bound.dll", [] { return fixtures::TlsWithoutTerminator(Layout::Pe32, 4100); }},
    {"hard-path-reloc-block-size-zero.dll", fixtures::RelocationBlockOfSizeZero},
    {"hard-path-clr-header-outside-file.dll", fixtures::ClrHeaderOutsideTheFile},
    {"hard-path-pe32-load-blocks.dll", [] { return fixtures::AllLoadBlocks(Layout::Pe32); }},
    {"hard-path-pe32plus-load-blocks.dll", [] { return fixtures::AllLoadBlocks(Layout::Pe32Plus); }},
    {"hard-path-resource-self-loop.dll", fixtures::ResourceSelfLoop},
    {"hard-path-resource-ancestor-loop.dll", fixtures::ResourceAncestorLoop},
    {"hard-path-resource-too-deep.dll", fixtures::ResourceTooDeep},
    {"hard-path-resource-65535-entries.dll", fixtures::ResourceManyEntries},
    {"hard-path-resource-fan-out.dll", [] { return fixtures::ResourceFanOut(64); }},
    {"hard-path-version-info-overrun.dll", fixtures::VersionInfoOverrun},
    {"hard-path-version-info-zero-length.dll", fixtures::VersionInfoZeroLength},
    {"hard-path-resource-data-outside-file.dll", fixtures::ResourceDataOutsideFile},
    {"hard-path-resource-name-past-file.dll", fixtures::ResourceNamePastFile},
    {"hard-path-dotnet-assembly.dll", [] { return Assembly([](MetadataFixture&) {}); }},
    {"hard-path-dotnet-rows-past-stream.dll",
     [] { return Assembly([](MetadataFixture& f) { f.declaredRows[table::AssemblyRef] = 1000; }); }},
    {"hard-path-dotnet-nesting-cycle.dll",
     [] { return Assembly([](MetadataFixture& f) { f.Row(table::NestedClass, {2, 3}); }); }},
    {"hard-path-dotnet-typespec-doubling.dll", [] {
       return Assembly([](MetadataFixture& f) {
         f.Row(table::TypeSpec, {f.Blob({0x12, Coded(1, 1, 2)})});
         for (std::uint8_t k = 2; k <= 24; ++k) {
           const auto previous = static_cast<std::uint8_t>(Coded(k - 1, 2, 2));
           f.Row(table::TypeSpec, {f.Blob({0x15, 0x12, Coded(1, 1, 2), 2, 0x12, previous, 0x12, previous})});
         }
         f.tables[table::TypeDef][1][3] = Coded(24, 2, 2);
       });
     }},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    std::fprintf(stderr, "%s: not a folder\n", argv[1]);
    return 1;
  }
  for (const Input& input : kInputs) {
    try {
      input.make().writeTo((folder / input.file).string());
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "%s\n", failure.what());
      return 1;
    }
  }
  std::printf("%zu inputs written to %s\n", std::size(kInputs), argv[1]);
  return 0;
}
