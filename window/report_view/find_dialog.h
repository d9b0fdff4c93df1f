// SPDX-License-Identifier: Apache-2.0
#pragma once

// The modeless find dialog: a find text and Find Next. The search always runs downwards and
// matches parts of words without regard to case, so its direction, Match case and Whole word
// controls are shown but cannot be changed.

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vantrel {

class FindDialog : public QDialog {
  Q_OBJECT

 public:
  explicit FindDialog(QWidget* parent = nullptr);

  // Shows the dialog, or brings it to the front when it is open already.
  void Execute();
  QString FindText() const;
  bool Down() const;

 signals:
  void Find();

 private:
  QLineEdit* findText_;
  QRadioButton* down_;
  QPushButton* findNext_;
};

}  // namespace vantrel
