// SPDX-License-Identifier: Apache-2.0
// Settings > Trusted Roots: the PEM bundle of the roots the user trusts (and optionally their
// CRLs), loaded once into the store every Full Report checks the signatures' chains against.

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QStatusBar>

#include "authenticode_trust.h"
#include "main_window.h"
#include "window_settings.h"

namespace vantrel {

namespace {

// The store of caFile and crlFile; throws TrustSourceError naming the file that cannot be used.
std::shared_ptr<const TrustStore> LoadRoots(const QString& caFile, const QString& crlFile) {
  TrustSources sources;
  sources.caFile = QFile::encodeName(caFile).toStdString();
  sources.crlFile = QFile::encodeName(crlFile).toStdString();
  return TrustStore::Load(sources);
}

}  // namespace

void TForm2::restoreTrustedRoots() {
  const QString caFile = settings_->trustedRootsFile();
  if (caFile.isEmpty()) return;
  // Kept as it is: a bundle on a drive not mounted now may be back next time.
  try {
    trust_ = LoadRoots(caFile, settings_->trustedCrlFile());
  } catch (const TrustSourceError& error) {
    statusBar()->showMessage(tr("No chain is checked: %1").arg(QString::fromLocal8Bit(error.what())));
  }
}

bool TForm2::setTrustedRoots(const QString& caFile, const QString& crlFile) {
  try {
    trust_ = LoadRoots(caFile, crlFile);
  } catch (const TrustSourceError& error) {
    QMessageBox::warning(this, tr("Trusted Roots"),
                         tr("The trusted roots were not changed.\n\n%1").arg(QString::fromLocal8Bit(error.what())));
    return false;
  }
  settings_->setTrustedRoots(caFile, crlFile);
  reload();
  return true;
}

void TForm2::clearTrustedRoots() {
  settings_->setTrustedRoots(QString(), QString());
  if (!trust_) return;
  trust_.reset();
  reload();
}

void TForm2::showTrustedRootsDialog() {
  const QString pem = tr("PEM files (*.pem *.crt *.cer);;All files (*)");
  const QString caFile = QFileDialog::getOpenFileName(this, tr("Trusted Roots: PEM Bundle"),
                                                      settings_->trustedRootsFile(), pem);
  if (caFile.isEmpty()) return;
  QString crlFile;
  if (QMessageBox::question(this, tr("Trusted Roots"), tr("Check revocation with a PEM file of CRLs too?"),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes) {
    crlFile = QFileDialog::getOpenFileName(this, tr("Trusted Roots: CRLs"), settings_->trustedCrlFile(), pem);
    if (crlFile.isEmpty()) return;
  }
  setTrustedRoots(caFile, crlFile);
}

}  // namespace vantrel
