#pragma once

#include <QUrl>
#include <string>

namespace vantrel {

// The bytes of a dropped file's local path, or empty for a URL that is not a local file. The
// path's percent-encoded bytes are taken as they are, so a name that is not valid UTF-8 still
// names its file.
std::string LocalPathBytes(const QUrl& url);

// The display title of a path: its last component.
std::string LastPathComponent(const std::string& path);

}  // namespace vantrel
