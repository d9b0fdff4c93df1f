// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "document.h"
#include "file_list.h"

namespace vantrel::python {

// The documents of many files, as vantrel-report -r --json lists them and in its order: worker
// threads analyse the files a little ahead of the reader, each into the compact events of its
// document, and never touch Python. Nothing here needs the GIL.
class Scanner {
 public:
  Scanner(const std::vector<std::string>& operands, bool recursive, unsigned jobs, const DocumentOptions& options);
  // Stops the workers after the files they are analysing and waits for them.
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // The next document's events, waiting for them; false when every file was handed out.
  bool Next(std::string& events);

 private:
  void Work();
  void Analyse(std::size_t index, std::string& events) const;

  struct Slot {
    std::string events;  // empty: the file has no document (not a PE file, found in a folder)
    bool done = false;
  };

  std::vector<cli::FileEntry> files_;
  DocumentOptions options_;
  std::vector<Slot> slots_;
  std::size_t window_;  // files analysed ahead of the reader, at most
  std::mutex mutex_;
  std::condition_variable ready_;  // a slot is done
  std::condition_variable room_;   // the reader moved on, or the scan stops
  std::size_t next_ = 0;           // the next file to analyse
  std::size_t read_ = 0;           // the next file to hand out
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vantrel::python
