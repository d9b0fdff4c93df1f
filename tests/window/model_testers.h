// SPDX-License-Identifier: Apache-2.0
#pragma once

class QObject;

namespace vantrel::testing {

// Puts Qt's model tester on every model of the window's own under root (the outline, the
// differences, the strings, the disassembly): each change they signal is checked against what
// they answer, and a broken promise fails the running test.
void TestModelsUnder(QObject& root);

}  // namespace vantrel::testing
