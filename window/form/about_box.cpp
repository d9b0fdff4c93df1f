// SPDX-License-Identifier: Apache-2.0
#include "about_box.h"

#include <QMessageBox>
#include <QObject>

#include "version.h"

namespace vantrel {

QString AboutText() {
  return QObject::tr(
             "Vantrel %1\n"
             "A viewer for the headers, imports and exports of PE files.\n"
             "\n"
             "Copyright 2026 The Vantrel Authors\n"
             "Licensed under the Apache License, Version 2.0 (Apache-2.0).\n"
             "\n"
             "Built with:\n"
             "Qt %2 (LGPL-3.0)\n"
             "OpenSSL (Apache-2.0)\n"
             "RapidJSON (MIT)")
      .arg(QString::fromLatin1(kVersion), QString::fromLatin1(qVersion()));
}

void ShowAboutBox(QWidget* parent) {
  QMessageBox box(QMessageBox::Information, QObject::tr("About Vantrel"), AboutText(), QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("aboutBox"));
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace vantrel
