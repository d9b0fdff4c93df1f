// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <Python.h>

#include <cstdint>
#include <span>
#include <string>

#include <memory>

#include "analyze_file.h"
#include "object_writer.h"
#include "rule_set.h"

namespace vantrel::python {

// The options of analyze() and scan() that shape a document.
struct DocumentOptions {
  bool wholeFile = true;
  bool relocationList = false;
  bool metadataLists = false;  // every .NET type, member, attribute and user string
  std::uint64_t capacity = kReportCapacity;  // 0: no bound
  // Several files are analysed at once: each pass over a file keeps to one thread.
  bool filesInParallel = false;
  // Rules run over each PE file: the document gets their "yara" object.
  std::shared_ptr<const rules::RuleSet> rules;
  // The roots each signature's chain is checked against; null: none.
  const TrustStore* trust = nullptr;
};

// One file's document, as vantrel-report --json writes it, into printer: the file at path (a
// file that cannot be read gets a document with status read_error), or content when given.
// With found, a file that is not a PE file gets no document (a folder's walk). Runs without the
// GIL; readError is a reason the file is known unreadable already.
AnalysisOutcome WriteDocument(ObjectPrinter& printer, const std::string& path, const std::string& title,
                              const std::span<const std::uint8_t>* content, const DocumentOptions& options,
                              bool found = false, const std::string& readError = {});

// Counts the analyses running at this moment in this process, for the tests that check that
// threads analyse in parallel: the most seen at once since the last call.
class RunningAnalysis {
 public:
  RunningAnalysis();
  ~RunningAnalysis();
  static unsigned TakePeak();
};

}  // namespace vantrel::python
