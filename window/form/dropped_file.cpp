// SPDX-License-Identifier: Apache-2.0
#include "dropped_file.h"

#include <QByteArray>
#include <QFile>

namespace vantrel {

std::string LocalPathBytes(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  // A host other than this machine makes a network path, which Qt spells out.
  if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
    return QFile::encodeName(url.toLocalFile()).toStdString();
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

}  // namespace vantrel
