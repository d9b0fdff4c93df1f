// SPDX-License-Identifier: Apache-2.0
#include "identification_status.h"

#include <QLabel>
#include <QStatusBar>
#include <QStringList>
#include <exception>

#include "identify_file.h"
#include "shown_file.h"

namespace vantrel {

QString IdentificationSummary(const Identification& identification) {
  QStringList parts;
  for (const Finding& finding : identification.findings) {
    if (finding.confidence != Confidence::High) continue;
    QString part = QString::fromStdString(finding.Label());
    if (finding.kind == FindingKind::Packer) part += QStringLiteral(" (packed)");
    if (finding.kind == FindingKind::Protector) part += QStringLiteral(" (protected)");
    if (!parts.contains(part)) parts.push_back(part);
  }
  return parts.join(QStringLiteral(", "));
}

IdentificationStatus::IdentificationStatus(ShownFile& file, QStatusBar& bar, QObject* parent)
    : QObject(parent), file_(file), label_(new QLabel(&bar)), job_(*this) {
  label_->setObjectName(QStringLiteral("identificationStatus"));
  bar.addPermanentWidget(label_);
  connect(&file, &ShownFile::shown, this, &IdentificationStatus::identify);
}

void IdentificationStatus::identify(const QString& path) {
  label_->clear();
  if (path.isEmpty()) {
    job_.Cancel();
    return;
  }
  const std::string bytes = file_.pathBytes();
  job_.Start([this, bytes](BackgroundJob::Work& work) {
    QString summary;
    try {
      const FileIdentification result = IdentifyFile(bytes);
      if (result.kind == AnalysisOutcome::Kind::Analysed) summary = IdentificationSummary(result.identification);
    } catch (const std::exception&) {
      // A file that cannot be identified gets no word; the report says what is wrong with it.
    }
    work.Post([this, summary] {
      job_.Done();
      label_->setText(summary);
      label_->setToolTip(summary);
    });
  });
}

}  // namespace vantrel
