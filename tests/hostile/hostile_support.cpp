#include "hostile_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vantrel::hostile {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vantrel-hostile-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(std::string_view name, const std::vector<std::uint8_t>& bytes) const {
  const std::string path = file(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

void RecordingSink::Clear() {
  ++clears;
  kept_.clear();
  lineCount = 0;
  characters = 0;
}

void RecordingSink::AddLine(std::string_view text) {
  if (characters + text.size() + 2 > capacity_) throw std::length_error("the view is full");
  characters += text.size() + 2;
  ++lineCount;
  if (keepLines_ == 0) return;
  if (kept_.size() == keepLines_) kept_.pop_front();
  kept_.emplace_back(text);
}

void RecordingSink::ShowErrorBox(std::string_view text, std::string_view caption) {
  if (text != "Analysis Error" || caption != "Vantrel") throw std::logic_error("unexpected error box");
  ++errorBoxes;
}

bool RecordingSink::contains(std::string_view text) const {
  return std::any_of(kept_.begin(), kept_.end(),
                     [text](const std::string& line) { return line.find(text) != std::string::npos; });
}

FileSnapshot FileSnapshot::Of(const std::string& path) {
  FileSnapshot snapshot;
  std::ifstream in(path, std::ios::binary);
  snapshot.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    snapshot.mtimeSeconds = status.st_mtim.tv_sec;
    snapshot.mtimeNanoseconds = status.st_mtim.tv_nsec;
  }
  return snapshot;
}

namespace {

void Collect(CliResult& result, const char* data, std::size_t size) {
  result.outBytes += size;
  result.outLines += static_cast<std::uint64_t>(std::count(data, data + size, '\n'));
  const std::size_t headRoom = CliResult::kKeptBytes - std::min(result.outHead.size(), CliResult::kKeptBytes);
  const std::size_t toHead = std::min(headRoom, size);
  result.outHead.append(data, toHead);
  result.outTail.append(data + toHead, size - toHead);
  if (result.outTail.size() > 2 * CliResult::kKeptBytes)
    result.outTail.erase(0, result.outTail.size() - CliResult::kKeptBytes);
}

}  // namespace

CliResult RunReport(const std::vector<std::string>& arguments, int runAsUser) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv{VANTREL_REPORT_PATH, "--color=never"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> raw;
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    const int nothing = ::open("/dev/null", O_RDONLY);
    ::dup2(nothing, STDIN_FILENO);
    if (runAsUser >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(runAsUser) != 0 || ::setuid(runAsUser) != 0))
      ::_exit(126);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);

  CliResult result;
  std::vector<char> buffer(1 << 16);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& fd : fds) {
      if (fd.fd < 0 || fd.revents == 0) continue;
      const ssize_t got = ::read(fd.fd, buffer.data(), buffer.size());
      if (got <= 0) {
        ::close(fd.fd);
        fd.fd = -1;
        --open;
      } else if (fd.fd == out[0]) {
        Collect(result, buffer.data(), static_cast<std::size_t>(got));
      } else {
        result.err.append(buffer.data(), static_cast<std::size_t>(got));
      }
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string LibraryReportText(const std::string& path) {
  RecordingSink sink;
  const std::size_t slash = path.find_last_of('/');
  AnalyzeFile(path, slash == std::string::npos ? path : path.substr(slash + 1), "Vantrel+ 1.05", sink, sink);
  std::string text;
  for (const std::string& line : sink.lines()) text.append(line).append("\n");
  return text;
}

}  // namespace vantrel::hostile

namespace vantrel::hostile {

Outcome AnalyzeEverywhere(const TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes,
                          std::size_t keepLines) {
  const std::string path = dir.write(name, bytes);
  const FileSnapshot before = FileSnapshot::Of(path);
  Outcome outcome{RecordingSink(keepLines), {}};
  RecordingSink& sink = outcome.library;
  EXPECT_EQ(AnalyzeFile(path, name, "Vantrel+ 1.05", sink, sink), kStatusAnalysed);
  EXPECT_EQ(sink.clears, 1);
  EXPECT_EQ(sink.scrolls, 1);
  EXPECT_LE(sink.errorBoxes, 1);
  if (sink.lineCount > 0 && keepLines > 0) {
    EXPECT_EQ(sink.lastLine(), "");
  }
  outcome.cli = RunReport({path});
  EXPECT_EQ(outcome.cli.exitStatus, sink.errorBoxes == 0 ? 0 : 1);
  EXPECT_EQ(outcome.cli.err, sink.errorBoxes == 0 ? "" : "vantrel-report: " + path + ": Analysis Error\n");
  EXPECT_EQ(outcome.cli.outLines, sink.lineCount);
  EXPECT_EQ(FileSnapshot::Of(path), before);
  return outcome;
}

}  // namespace vantrel::hostile
