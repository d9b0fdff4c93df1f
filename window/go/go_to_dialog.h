// SPDX-License-Identifier: Apache-2.0
#pragma once

// Go To: an address typed as a number (0x... or decimal) or an export's name, and a switch that
// says whether a number is a file offset, an RVA or a VA. The switch follows what is typed (see
// GuessAddressKind); the line below says where the address lies, or why it leads nowhere, and OK
// goes only to an address inside the file.

#include <QDialog>
#include <cstdint>

#include "go_to_address.h"

class QButtonGroup;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace vantrel {

class ShownFilePlaces;

class GoToDialog : public QDialog {
  Q_OBJECT

 public:
  GoToDialog(ShownFilePlaces& places, QWidget* parent = nullptr);

  // Shows the dialog (without blocking), or brings it to the front, its text selected.
  void Execute();
  AddressKind kind() const;
  // Where the text and switch now lead.
  AddressTarget target();
  QString message() const;

 signals:
  // OK with an address inside the file.
  void goTo(quint64 offset);
  // An export chosen by its name, instead of goTo: where its function lies in the file and the
  // image.
  void goToExport(const QString& name, quint64 offset, quint32 rva);

 public slots:
  void accept() override;
  // The shown file changed: what was typed is judged again.
  void refresh();

 private:
  void setKind(AddressKind kind);

  ShownFilePlaces& places_;
  QLineEdit* address_;
  QButtonGroup* kinds_;
  QLabel* message_;
  QDialogButtonBox* buttons_;
  // The kind the user chose last by the switch; a number below the image base keeps it.
  AddressKind chosen_ = AddressKind::FileOffset;
};

}  // namespace vantrel
