// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QUrl>
#include <string>

#include "text_encoding.h"

namespace vantrel {

// The bytes of a dropped file's local path, or empty for a URL that is not a local file. The
// path's percent-encoded bytes are taken as they are, so a name that is not valid UTF-8 still
// names its file.
std::string LocalPathBytes(const QUrl& url);

}  // namespace vantrel
