// SPDX-License-Identifier: Apache-2.0
#include "analysis_stop_message.h"

namespace vantrel {

QString AnalysisStopMessage(const AnalysisOutcome& outcome) {
  if (outcome.kind != AnalysisOutcome::Kind::AnalysisError) return {};
  const QString block = QString::fromStdString(outcome.block);
  if (outcome.capacityExceeded)
    return QStringLiteral("The report reached its capacity of 64 Mi characters in %1; the analysis stopped there.")
        .arg(block);
  if (outcome.hasRead)
    return QStringLiteral("The analysis stopped in %1 at offset 0x%2: %3.")
        .arg(block, QString::number(outcome.offset, 16).toUpper(), QString::fromLocal8Bit(outcome.message));
  return QStringLiteral("The analysis stopped in %1: %2.").arg(block, QString::fromLocal8Bit(outcome.message));
}

}  // namespace vantrel
