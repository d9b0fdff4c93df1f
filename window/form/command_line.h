// SPDX-License-Identifier: Apache-2.0
#pragma once

// The file named on the command line, opened as if it had been dropped: that is how a file
// manager's "Open With" hands a file to the viewer.

#include <QUrl>
#include <string>
#include <string_view>

namespace vantrel {

class TForm2;

// The directory the program was started in: $PWD where it names the working directory, since
// it keeps the links the user went through (as the path a file manager drops does), else the
// directory as the system resolves it. Empty when neither is known.
std::string CurrentDirectory();

// A path made absolute against a directory, the way a drop names a file: no "." components and
// no doubled slashes. ".." stays: after a symbolic link it leads somewhere else than dropping the
// component before it would, and the path must still name the file the user named. Without a
// directory, the path stays as it is.
std::string AbsolutePath(std::string_view path, std::string_view directory);

// The file URL a drop of the file at this path carries, its bytes percent-encoded as they are;
// an empty URL for an empty path.
QUrl FileUrlOfPath(std::string_view path);

// Analyses the first file named on the command line as a drop of it would, once the shown
// window is on screen and the event loop runs; the others are not opened, like the files after
// the first of a drop.
void OpenCommandLineFile(TForm2& form, int argc, const char* const argv[]);

}  // namespace vantrel
