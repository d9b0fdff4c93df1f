// SPDX-License-Identifier: Apache-2.0
#include "go_to_dialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "shown_file_places.h"

namespace vantrel {

GoToDialog::GoToDialog(ShownFilePlaces& places, QWidget* parent) : QDialog(parent), places_(places) {
  setObjectName(QStringLiteral("goToDialog"));
  setWindowTitle(tr("Go To"));

  auto* label = new QLabel(tr("&Address:"), this);
  address_ = new QLineEdit(this);
  address_->setObjectName(QStringLiteral("addressEdit"));
  address_->setPlaceholderText(tr("0x401000, 4096 or an exported name"));
  address_->setMinimumWidth(260);
  label->setBuddy(address_);

  auto* kindBox = new QGroupBox(tr("The number is"), this);
  kinds_ = new QButtonGroup(this);
  auto* kindLayout = new QHBoxLayout(kindBox);
  const struct {
    AddressKind kind;
    const char* name;
    QString text;
  } kinds[] = {{AddressKind::FileOffset, "fileOffsetButton", tr("a &file offset")},
               {AddressKind::Rva, "rvaButton", tr("an &RVA")},
               {AddressKind::Va, "vaButton", tr("a &VA")}};
  for (const auto& each : kinds) {
    auto* button = new QRadioButton(each.text, kindBox);
    button->setObjectName(QLatin1String(each.name));
    kinds_->addButton(button, static_cast<int>(each.kind));
    kindLayout->addWidget(button);
  }

  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("goToMessage"));
  message_->setWordWrap(true);
  message_->setTextFormat(Qt::PlainText);
  message_->setMinimumHeight(2 * message_->fontMetrics().lineSpacing());

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons_->setObjectName(QStringLiteral("goToButtons"));

  auto* row = new QHBoxLayout;
  row->addWidget(label);
  row->addWidget(address_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(kindBox);
  layout->addWidget(message_);
  layout->addWidget(buttons_);

  setKind(chosen_);
  connect(address_, &QLineEdit::textChanged, this, &GoToDialog::refresh);
  // Only the user's own choice counts as chosen; the guess moves the switch without a click.
  connect(kinds_, &QButtonGroup::idClicked, this, [this](int id) {
    chosen_ = static_cast<AddressKind>(id);
    message_->setText(target().text);
  });
  connect(buttons_, &QDialogButtonBox::accepted, this, &GoToDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  refresh();
}

void GoToDialog::Execute() {
  refresh();
  show();
  raise();
  activateWindow();
  address_->setFocus();
  address_->selectAll();
}

AddressKind GoToDialog::kind() const { return static_cast<AddressKind>(kinds_->checkedId()); }

void GoToDialog::setKind(AddressKind kind) { kinds_->button(static_cast<int>(kind))->setChecked(true); }

QString GoToDialog::message() const { return message_->text(); }

AddressTarget GoToDialog::target() {
  const TypedAddress typed = ParseTypedAddress(address_->text());
  const AddressMap& map = places_.addresses();
  switch (typed.form) {
    case TypedAddress::Form::Empty:
      return {false, 0, tr("Type a file offset, an RVA or a VA (0x... or decimal), or an exported name.")};
    case TypedAddress::Form::TooLarge:
      return {false, 0, tr("%1 is too large for an address.").arg(typed.text)};
    case TypedAddress::Form::Name: {
      const std::optional<std::uint32_t> rva = places_.exportRva(typed.text.toStdString());
      if (!rva) return {false, 0, tr("\"%1\" is neither a number nor a name this file exports.").arg(typed.text)};
      AddressTarget target = ResolveAddress(map, AddressKind::Rva, *rva);
      target.text = tr("Export %1: %2").arg(typed.text, target.text);
      return target;
    }
    case TypedAddress::Form::Number:
      break;
  }
  return ResolveAddress(map, kind(), typed.number);
}

void GoToDialog::refresh() {
  const TypedAddress typed = ParseTypedAddress(address_->text());
  // A name no export has is most often a number half typed ("0x"): the switch stays where it
  // is, not to flip at each key.
  const bool unknownName =
      typed.form == TypedAddress::Form::Name && !places_.exportRva(typed.text.toStdString()).has_value();
  if (!unknownName) setKind(GuessAddressKind(typed, chosen_, places_.addresses()));
  message_->setText(target().text);
}

void GoToDialog::accept() {
  const AddressTarget where = target();
  message_->setText(where.text);
  if (!where.found) {
    address_->setFocus();
    return;
  }
  QDialog::accept();
  const TypedAddress typed = ParseTypedAddress(address_->text());
  if (typed.form == TypedAddress::Form::Name) {
    if (const std::optional<std::uint32_t> rva = places_.exportRva(typed.text.toStdString())) {
      emit goToExport(typed.text, where.offset, *rva);
      return;
    }
  }
  emit goTo(where.offset);
}

}  // namespace vantrel
