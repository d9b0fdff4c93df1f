// SPDX-License-Identifier: Apache-2.0
// A file cut short by another program while its runs of text are scanned: the pages past the new
// end are lost to the mapping, and the scan must end with the runs it found before them, never
// with the process. The scan runs in a child process, so that a crash fails the test.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "bus_guard.h"
#include "mapped_file.h"
#include "string_runs.h"
#include "temp_dir.h"

namespace vantrel::hostile {
namespace {

TEST(CutWhileScanned, StringsEndWithWhatWasFound) {
  // 8 MiB: a run of text at the start of every 64 KiB.
  testing::TempDir dir;
  const std::string path = dir.file("text.bin");
  {
    std::string bytes(8 << 20, '\0');
    for (std::size_t at = 0; at < bytes.size(); at += 1 << 16) bytes.replace(at, 12, "run of text!");
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    std::string reason;
    const std::optional<MappedFile> file = MappedFile::Open(path, &reason);
    if (!file) ::_exit(10);
    const BusGuard guard(file->bytes().data(), file->bytes().size());
    std::uint64_t runs = 0;
    const StringScanEnd end = ScanStringRuns(file->bytes(), 5, [&](const StringRun& run) {
      if (run.offset != runs << 16) ::_exit(11);  // a run that is not in the file
      // Cut to 1 MiB once the first run is found: the scan is then well before the cut.
      if (runs++ == 0 && ::truncate(path.c_str(), 1 << 20) != 0) ::_exit(12);
      return true;
    });
    if (end != StringScanEnd::Faulted) ::_exit(13);
    // The runs before the cut, none past it (the scan may stop a little before the cut).
    ::_exit(runs > 0 && runs <= 16 ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the scan ended with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vantrel::hostile
