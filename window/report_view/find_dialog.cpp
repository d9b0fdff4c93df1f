// SPDX-License-Identifier: Apache-2.0
#include "find_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vantrel {

FindDialog::FindDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Find"));

  auto* label = new QLabel(tr("Fi&nd what:"), this);
  findText_ = new QLineEdit(this);
  findText_->setObjectName(QStringLiteral("findText"));
  label->setBuddy(findText_);

  auto* wholeWord = new QCheckBox(tr("Match &whole word only"), this);
  wholeWord->setObjectName(QStringLiteral("wholeWord"));
  auto* matchCase = new QCheckBox(tr("Match &case"), this);
  matchCase->setObjectName(QStringLiteral("matchCase"));
  wholeWord->setEnabled(false);
  matchCase->setEnabled(false);

  auto* direction = new QGroupBox(tr("Direction"), this);
  auto* up = new QRadioButton(tr("&Up"), direction);
  up->setObjectName(QStringLiteral("directionUp"));
  down_ = new QRadioButton(tr("&Down"), direction);
  down_->setObjectName(QStringLiteral("directionDown"));
  down_->setChecked(true);
  up->setEnabled(false);
  down_->setEnabled(false);
  auto* directionLayout = new QHBoxLayout(direction);
  directionLayout->addWidget(up);
  directionLayout->addWidget(down_);

  findNext_ = new QPushButton(tr("&Find Next"), this);
  findNext_->setObjectName(QStringLiteral("findNext"));
  findNext_->setDefault(true);
  findNext_->setEnabled(false);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cancel"));

  auto* textRow = new QHBoxLayout;
  textRow->addWidget(label);
  textRow->addWidget(findText_);
  auto* options = new QVBoxLayout;
  options->addWidget(wholeWord);
  options->addWidget(matchCase);
  auto* optionsRow = new QHBoxLayout;
  optionsRow->addLayout(options);
  optionsRow->addWidget(direction);
  auto* left = new QVBoxLayout;
  left->addLayout(textRow);
  left->addLayout(optionsRow);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(findNext_);
  buttons->addWidget(cancel);
  buttons->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left);
  layout->addLayout(buttons);

  // As in the system's own find dialogs, Find Next waits for a text.
  connect(findText_, &QLineEdit::textChanged, this,
          [this](const QString& text) { findNext_->setEnabled(!text.isEmpty()); });
  connect(findNext_, &QPushButton::clicked, this, &FindDialog::Find);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void FindDialog::Execute() {
  show();
  raise();
  activateWindow();
  findText_->setFocus();
  findText_->selectAll();
}

QString FindDialog::FindText() const { return findText_->text(); }

bool FindDialog::Down() const { return down_->isChecked(); }

}  // namespace vantrel
