// SPDX-License-Identifier: Apache-2.0
#pragma once

// The status bar's word on what made the shown file ("MinGW-w64 GCC 12, GNU ld", "UPX 3.96
// (packed)"), told after every report. Identifying reads regions beyond the structures (the
// overlay, Go's build info), so it runs off the window's thread.

#include <QObject>
#include <QString>

#include "background_job.h"
#include "identification.h"

class QLabel;
class QStatusBar;

namespace vantrel {

class ShownFile;

// The strongest findings at a glance: the high-confidence ones in the rules' order, a packer or
// protector marked as such. Empty when nothing is known for sure.
QString IdentificationSummary(const Identification& identification);

class IdentificationStatus : public QObject {
  Q_OBJECT

 public:
  // Shows its word in a label of bar (named "identificationStatus"), empty while the file is
  // identified and when nothing is known for sure.
  IdentificationStatus(ShownFile& file, QStatusBar& bar, QObject* parent);

 private:
  void identify(const QString& path);

  ShownFile& file_;
  QLabel* label_;
  BackgroundJob job_;
};

}  // namespace vantrel
