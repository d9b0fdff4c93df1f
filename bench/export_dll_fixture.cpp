// SPDX-License-Identifier: Apache-2.0
#include "export_dll_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "pe_builder.h"
#include "analyze_file.h"
#include "text_printer.h"

namespace vantrel::bench {

namespace {

namespace fs = std::filesystem;
using namespace vantrel::testing;

// Keeps totals instead of text, so a very long report can be measured without this sink holding it
// in memory.
class LineCounter : public ReportSink {
 public:
  void Clear() override { lines = characters = 0; }
  void SetColor(ReportColor) override {}
  void AddLine(std::string_view line) override {
    ++lines;
    // A line of 10 bytes adds 12 and an empty one 2.
    characters += static_cast<std::int64_t>(line.size()) + 2;
  }

  std::int64_t lines = 0;
  std::int64_t characters = 0;
  // Clear leaves this as it is, so a failure still shows after the totals are reset.
  bool failed = false;
};

}  // namespace

// Names refer to address-table elements modulo 65536 (the ordinal table is 16 bits wide), so
// past 65536 exports every export gives two report lines: its name and an unnamed element.
PeImage ExportDllImage(int namedExports, int changedExports) {
  constexpr std::uint32_t kText = 0x1000;  // the first section's address
  constexpr std::uint32_t kTextSize = 0x200;
  ExportTable table;
  table.moduleName = "exports.dll";
  // Every function lies in .text: an address inside the export data would read as a forwarder.
  const int step = changedExports > 0 ? std::max(1, namedExports / changedExports) : 0;
  for (int i = 0; i < namedExports; ++i) {
    std::string name = "ExportedFunction_" + std::to_string(i);
    // Addresses repeat every 512 exports: number 511 gets 0x11FF, number 512 gets 0x1000 again.
    std::uint32_t rva = kText + static_cast<std::uint32_t>(i) % kTextSize;
    // Picks the middle export of each step: 1,000,000 exports with 1,000 changes give step 1000
    // and numbers 500, 1500, up to 999500. The last test matters when the division leaves a
    // remainder: 10 exports with 4 changes give step 2 and numbers 1, 3, 5 and 7, while 9 stays
    // unchanged.
    if (step != 0 && i % step == step / 2 && i / step < changedExports) {
      if ((i / step) % 2 == 0) {
        // The next byte always differs from the old address, and the modulo keeps it in .text:
        // number 511 moves from 0x11FF to 0x1000.
        rva = kText + static_cast<std::uint32_t>(i + 1) % kTextSize;
      } else {
        name[8] = 'f';  // "Exportedfunction_": the names' layout stays as it was
      }
    }
    table.named(std::move(name), rva);
  }
  return PeBuilder(Layout::Pe32)
      .characteristics(0x2102)
      .section(".text", 0x60000020, std::vector<std::uint8_t>(kTextSize, 0xC3))
      .exports(std::move(table))
      .build();
}

namespace {

// Crosses the pipe as raw bytes, which works because the forked child shares the parent's layout.
struct Counts {
  std::int64_t lines;
  std::int64_t characters;
};

[[noreturn]] void WriteInChild(int namedExports, int changedExports, const std::string& path, int resultPipe) {
  int status = 1;
  try {
    const PeImage image = ExportDllImage(namedExports, changedExports);
    image.writeTo(path);
    LineCounter counter;
    TextPrinter printer(counter, 0, {nullptr, [&counter](const AnalysisOutcome&) { counter.failed = true; }});
    AnalyzeBytes(image.bytes, path, fs::path(path).filename().string(), printer);
    const Counts counts{counter.lines, counter.characters};
    // The status stays 1 unless the analysis raised no failure and the whole struct was sent.
    if (!counter.failed && write(resultPipe, &counts, sizeof counts) == sizeof counts) status = 0;
  } catch (...) {
  }
  // Skips static destructors: the child inherited the FixtureFolder, whose destructor would delete
  // the folder the parent still uses.
  _exit(status);
}

// Removes the folder, and the fixtures in it, when the program ends.
class FixtureFolder {
 public:
  FixtureFolder() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-window-bench-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so pattern then holds the real folder name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder for the fixture");
    path_ = pattern;
  }
  ~FixtureFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  FixtureFolder(const FixtureFolder&) = delete;
  FixtureFolder& operator=(const FixtureFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

ExportDllFixture WriteExportDll(int namedExports, int changedExports) {
  // Made on the first call, before the fork, and shared by later fixtures.
  static const FixtureFolder folder;
  ExportDllFixture fixture;
  std::string name = "exports" + std::to_string(namedExports);
  if (changedExports != 0) name += "-changed" + std::to_string(changedExports);
  fixture.path = (folder.path() / (name + ".dll")).string();

  int result[2];
  if (pipe(result) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child == 0) {
    close(result[0]);
    WriteInChild(namedExports, changedExports, fixture.path, result[1]);
  }
  // With the parent's write end closed, a child that dies without writing ends the read below
  // instead of leaving it blocked.
  close(result[1]);
  Counts counts{};
  const bool received = child > 0 && read(result[0], &counts, sizeof counts) == sizeof counts;
  close(result[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the fixture could not be written or analysed");
  fixture.reportLines = counts.lines;
  fixture.reportCharacters = counts.characters;
  return fixture;
}

}  // namespace

const ExportDllFixture& ExportDll(int namedExports, int changedExports) {
  static std::map<std::pair<int, int>, ExportDllFixture> written;
  const std::pair key{namedExports, changedExports};
  auto it = written.find(key);
  // A throw from WriteExportDll leaves no entry, so a later call tries again. Map entries don't
  // move, so references handed out earlier stay valid as more are added.
  if (it == written.end()) it = written.emplace(key, WriteExportDll(namedExports, changedExports)).first;
  return it->second;
}

}  // namespace vantrel::bench
