// SPDX-License-Identifier: Apache-2.0
#include "model_testers.h"

#include <QAbstractItemModelTester>

#include "differences_model.h"
#include "disassembly_model.h"
#include "outline_model.h"
#include "strings_model.h"

namespace vantrel::testing {

namespace {
template <typename Model>
void TestEach(QObject& root) {
  for (Model* model : root.findChildren<Model*>())
    new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
}
}  // namespace

void TestModelsUnder(QObject& root) {
  TestEach<OutlineModel>(root);
  TestEach<DifferencesModel>(root);
  TestEach<StringsModel>(root);
  TestEach<DisassemblyModel>(root);
}

}  // namespace vantrel::testing
