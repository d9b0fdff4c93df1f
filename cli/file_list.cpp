// SPDX-License-Identifier: Apache-2.0
#include "file_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vantrel::cli {
namespace {

namespace fs = std::filesystem;

// Every regular file under folder (links to regular files included), in no particular order.
void Walk(const fs::path& folder, std::vector<FileEntry>& files) {
  std::vector<fs::path> folders{folder};
  while (!folders.empty()) {
    const fs::path current = std::move(folders.back());
    folders.pop_back();
    std::error_code error;
    fs::directory_iterator it(current, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      std::error_code ignored;
      const fs::file_status status = it->symlink_status(ignored);
      if (fs::is_directory(status)) {
        folders.push_back(it->path());
      } else if (fs::is_regular_file(status) ||
                 (fs::is_symlink(status) && fs::is_regular_file(it->status(ignored)))) {
        files.push_back({it->path().string(), true, {}});
      }
    }
    if (error) files.push_back({current.string(), true, error.message()});
  }
}

}  // namespace

std::vector<FileEntry> ListFiles(const std::vector<std::string>& operands, bool recursive) {
  std::vector<FileEntry> files;
  for (const std::string& operand : operands) {
    std::error_code error;
    if (!recursive || operand.empty() || !fs::is_directory(fs::status(operand, error))) {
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
