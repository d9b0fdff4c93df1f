// SPDX-License-Identifier: Apache-2.0
#include "file_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "pe_probe.h"

namespace vantrel::cli {
namespace {

struct DirCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

std::string Join(const std::string& folder, const char* name) {
  std::string path = folder;
  if (!path.ends_with('/')) path.push_back('/');
  return path.append(name);
}

enum class Found { Folder, File, Other };

// What an entry is, from its type in the folder when the file system gives it: a stat only for a
// symbolic link (a link to a regular file is a file, a link to a folder is not followed) and for
// the file systems that leave the type unknown.
Found Classify(int folder, const dirent& entry) {
  switch (entry.d_type) {
    case DT_DIR: return Found::Folder;
    case DT_REG: return Found::File;
    case DT_LNK: break;
    case DT_UNKNOWN: break;
    default: return Found::Other;
  }
  struct stat status {};
  if (::fstatat(folder, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return Found::Other;
  if (S_ISDIR(status.st_mode)) return Found::Folder;
  if (S_ISREG(status.st_mode)) return Found::File;
  if (!S_ISLNK(status.st_mode) || ::fstatat(folder, entry.d_name, &status, 0) != 0) return Found::Other;
  return S_ISREG(status.st_mode) ? Found::File : Found::Other;
}

// Every regular file under folder (links to regular files included), in no particular order.
void Walk(const std::string& top, std::vector<FileEntry>& files) {
  std::vector<std::string> folders{top};
  while (!folders.empty()) {
    const std::string current = std::move(folders.back());
    folders.pop_back();
    const std::unique_ptr<DIR, DirCloser> folder(::opendir(current.c_str()));
    if (!folder) {
      files.push_back({current, true, std::strerror(errno)});
      continue;
    }
    const int descriptor = ::dirfd(folder.get());
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(folder.get());
      if (entry == nullptr) {
        if (errno != 0) files.push_back({current, true, std::strerror(errno)});
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      switch (Classify(descriptor, *entry)) {
        case Found::Folder: folders.push_back(Join(current, entry->d_name)); break;
        case Found::File: files.push_back({Join(current, entry->d_name), true, {}}); break;
        case Found::Other: break;
      }
    }
  }
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

bool LeftOutByItsFirstBytes(const FileEntry& file) {
  return file.found && file.readError.empty() && !MayBePeFile(file.path);
}

FileEntry StandardInputEntry() {
  FileEntry entry{kStandardInputPath, false, {}};
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      entry.readError = std::strerror(errno);
      return entry;
    }
    if (bytes->size() + static_cast<std::size_t>(got) > kMaxStandardInput) {
      entry.readError = "standard input holds more than 4 GiB: save it to a file and name that";
      return entry;
    }
    bytes->insert(bytes->end(), buffer, buffer + got);
  }
  entry.content = std::move(bytes);
  return entry;
}

AnalysisOutcome AnalyzeEntry(const FileEntry& file, const std::string& fileTitle, ReportPrinter& printer,
                             const AnalysisOptions& options, std::uint64_t* fileSize) {
  if (!file.content) return AnalyzeFile(file.path, fileTitle, printer, options, fileSize);
  if (fileSize != nullptr) *fileSize = file.content->size();
  return AnalyzeBytes(*file.content, file.path, fileTitle, printer, options);
}

std::vector<FileEntry> ListFiles(const std::vector<std::string>& operands, bool recursive) {
  std::vector<FileEntry> files;
  for (const std::string& operand : operands) {
    if (operand == "-") {
      files.push_back(StandardInputEntry());
      continue;
    }
    if (!recursive || operand.empty() || !IsFolder(operand)) {
      files.push_back({operand, false, {}});
      continue;
    }
    const std::size_t first = files.size();
    Walk(operand, files);
    std::sort(files.begin() + static_cast<std::ptrdiff_t>(first), files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
  }
  return files;
}

}  // namespace vantrel::cli
