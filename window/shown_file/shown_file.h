// SPDX-License-Identifier: Apache-2.0
#pragma once

// The file whose report the window shows, as the docks see it: its path, the structure of its
// report, the outcome of its analysis and the worker that brings a Full Report's whole-file
// facts. The window writes the report and tells the shown file; every dock observes the shown
// file's signals and asks it, never the window, to show a place. No dock knows another.

#include <QObject>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "full_report_worker.h"
#include "structure_index.h"

class QMenu;

namespace vantrel {

// Bytes of the shown file to highlight where bytes are shown: sorted, none overlapping another.
struct MarkedBytes {
  quint64 offset;
  quint64 length;
};
using MarkedBytesList = std::shared_ptr<const std::vector<MarkedBytes>>;

class ShownFile : public QObject {
  Q_OBJECT

 public:
  explicit ShownFile(QObject* parent = nullptr);

  // Empty before the first report and after Close.
  const QString& path() const { return path_; }
  // The same path as the analysis read it, in bytes.
  const std::string& pathBytes() const { return pathBytes_; }
  bool isEmpty() const { return path_.isEmpty(); }
  // The structure of the report in the view, gathered as it was written. A report made anew
  // comes with a structure of its own, so a worker may read this one while the window goes on.
  const StructureIndex& structure() const { return *structure_; }
  std::shared_ptr<const StructureIndex> sharedStructure() const { return structure_; }
  const AnalysisOutcome& outcome() const { return outcome_; }
  // The sections' and the overlay's hashes, once a Full Report's whole-file facts arrived.
  const RegionHashes& regionHashes() const { return regionHashes_; }
  FullReportWorker& fullReport() { return *fullReport_; }
  const FullReportWorker& fullReport() const { return *fullReport_; }

  // The window's side. A new report is about to be written (the docks note what to keep).
  void BeginReport();
  // The report of pathBytes was written into the view, and its structure into structure.
  void ReportShown(const std::string& pathBytes, const AnalysisOutcome& outcome,
                   std::shared_ptr<const StructureIndex> structure);
  // The report's lines and structure were replaced by the complete ones (the Full Report's facts
  // arrived).
  void ReportCompleted(std::shared_ptr<const StructureIndex> structure, RegionHashes hashes = {});
  // The report was closed: no file is shown.
  void ReportClosed();

 public slots:
  // Asks for length bytes of the file from offset to be shown; the visit is one Back returns to.
  void showBytes(quint64 offset, quint64 length) { emit bytesRequested(offset, length); }
  // Asks for a report line (0-based) to be shown, with the focus given to the report.
  void showLine(int line) { emit lineRequested(line, true); }
  // The same, the focus staying where it is (a list moved through with the keys).
  void revealLine(int line) { emit lineRequested(line, false); }
  // Asks for the line of the N-th section header (1-based) to be shown.
  void showSection(int section) { emit sectionRequested(section); }
  // A read of the file found it cut short on disk.
  void noticeFault() { emit faultNoticed(); }
  // Lets the docks add their actions to a context menu for a report line (0-based).
  void fillLineMenu(QMenu& menu, int line) { emit lineMenuAboutToShow(&menu, line); }
  // Asks for the file to be analysed again.
  void reload() { emit reloadRequested(); }
  // Asks for the code at an RVA to be shown where code is shown (a Disassembly dock in view).
  void showCode(quint32 rva) { emit codeRequested(rva); }
  // Asks for the bytes of rules' matches to be highlighted; null: none.
  void markRuleMatches(MarkedBytesList marks) { emit ruleMatchesMarked(marks); }

 signals:
  void aboutToChange();
  // After every report the window shows (drop, Open, Reload, Full Report) with its path; with an
  // empty path after Close.
  void shown(const QString& path);
  // The Full Report's whole-file facts arrived: the report's lines and structure were replaced.
  void completed(const QString& path);
  void bytesRequested(quint64 offset, quint64 length);
  void lineRequested(int line, bool focus);
  void sectionRequested(int section);
  // A context menu for a report line (0-based) is about to be shown: docks add their actions.
  void lineMenuAboutToShow(QMenu* menu, int line);
  void faultNoticed();
  void codeRequested(quint32 rva);
  void reloadRequested();
  void ruleMatchesMarked(MarkedBytesList marks);

 private:
  QString path_;
  std::string pathBytes_;
  std::shared_ptr<const StructureIndex> structure_;
  AnalysisOutcome outcome_;
  RegionHashes regionHashes_;
  FullReportWorker* fullReport_;
};

}  // namespace vantrel
