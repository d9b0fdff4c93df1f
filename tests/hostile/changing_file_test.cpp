// Another program truncates or rewrites the file while it is being analysed. The analysis must
// neither crash (a mapping whose file shrank raises SIGBUS on the next read) nor see the new
// bytes: it reports the bytes as they were when the file was opened. Each analysis runs in a
// child process, so that a crash fails the test instead of ending the test program.
//
// Disabled until the file layer reads a private copy of the file: with a shared mapping both
// cases fail (SIGBUS, and "Analysis Error" from bytes that changed under the analysis).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <utility>

#include "fixtures.h"
#include "hostile_support.h"

namespace vantrel::hostile {
namespace {

// Calls change once, when the import block begins: by then the headers have been read.
class ChangingSink : public RecordingSink {
 public:
  explicit ChangingSink(std::function<void()> change) : change_(std::move(change)) {}
  void AddLine(std::string_view text) override {
    RecordingSink::AddLine(text);
    if (text == "[ Import Table ]" && change_) std::exchange(change_, nullptr)();
  }

 private:
  std::function<void()> change_;
};

// Runs the analysis in a child; true when the child's report equals the unchanged file's.
bool ReportSurvivesChange(const std::string& path, const std::function<void()>& change) {
  const std::vector<std::string> expected = [&] {
    RecordingSink sink;
    AnalyzeFile(path, "file.dll", "Vantrel+ 1.05", sink, sink);
    return sink.lines();
  }();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ChangingSink sink(change);
    AnalyzeFile(path, "file.dll", "Vantrel+ 1.05", sink, sink);
    ::_exit(sink.lines() == expected && sink.errorBoxes == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(WIFSIGNALED(status)) << "the analysis died of signal " << WTERMSIG(status);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ChangedWhileAnalysed, DISABLED_TruncatedFileIsReportedAsOpened) {
  TempDir dir;
  const std::string path = dir.write("file.dll", FullImage(testing::Layout::Pe32).bytes);
  EXPECT_TRUE(ReportSurvivesChange(path, [&] { ::truncate(path.c_str(), 0); }));
}

TEST(ChangedWhileAnalysed, DISABLED_RewrittenFileIsReportedAsOpened) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes = FullImage(testing::Layout::Pe32).bytes;
  const std::string path = dir.write("file.dll", bytes);
  EXPECT_TRUE(
      ReportSurvivesChange(path, [&] { dir.write("file.dll", std::vector<std::uint8_t>(bytes.size(), 0xFF)); }));
}

}  // namespace
}  // namespace vantrel::hostile
