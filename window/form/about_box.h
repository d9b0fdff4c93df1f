// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

class QWidget;

namespace vantrel {

// The program's version, its licence and the libraries it is built with, with theirs.
QString AboutText();
void ShowAboutBox(QWidget* parent);

}  // namespace vantrel
