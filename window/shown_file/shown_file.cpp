// SPDX-License-Identifier: Apache-2.0
#include "shown_file.h"

#include <QFile>

namespace vantrel {

ShownFile::ShownFile(QObject* parent)
    : QObject(parent), structure_(std::make_shared<StructureIndex>()), fullReport_(new FullReportWorker(this)) {}

void ShownFile::BeginReport() { emit aboutToChange(); }

void ShownFile::ReportShown(const std::string& pathBytes, const AnalysisOutcome& outcome,
                            std::shared_ptr<const StructureIndex> structure) {
  structure_ = std::move(structure);
  pathBytes_ = pathBytes;
  path_ = QFile::decodeName(QByteArray::fromStdString(pathBytes));
  outcome_ = outcome;
  regionHashes_ = {};
  emit shown(path_);
}

void ShownFile::ReportCompleted(std::shared_ptr<const StructureIndex> structure, RegionHashes hashes) {
  structure_ = std::move(structure);
  regionHashes_ = std::move(hashes);
  emit completed(path_);
}

void ShownFile::ReportClosed() {
  fullReport_->Abandon();
  path_.clear();
  pathBytes_.clear();
  structure_ = std::make_shared<StructureIndex>();
  outcome_ = AnalysisOutcome{};
  regionHashes_ = {};
  emit shown(QString());
}

}  // namespace vantrel
