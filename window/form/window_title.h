// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

class QWidget;

namespace vantrel {

// The application title: "Vantrel" at start, then the title of the last analysis that opened
// its file. "Read File Error" boxes carry it as their caption.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// Sets a window's title exactly as given: Qt would otherwise take "[*]" in a path for its
// modified-document mark.
void SetExactWindowTitle(QWidget& window, const QString& title);

// The first count characters of text, never splitting a character in two.
QString LeftCharacters(const QString& text, int count);

}  // namespace vantrel
