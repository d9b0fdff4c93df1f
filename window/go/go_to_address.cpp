// SPDX-License-Identifier: Apache-2.0
#include "go_to_address.h"

#include <QCoreApplication>
#include <algorithm>
#include <string>

#include "text_encoding.h"

namespace vantrel {
namespace {

QString Tr(const char* text) { return QCoreApplication::translate("GoToDialog", text); }

bool AllOf(QStringView text, bool (*digit)(QChar)) {
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), digit);
}
bool IsDecimal(QChar c) { return c >= u'0' && c <= u'9'; }
bool IsHex(QChar c) { return IsDecimal(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// Where an RVA of the image leads; subject names it as typed ("RVA 0x1000", "VA 0x401000").
AddressTarget ResolveRva(const AddressMap& map, std::uint32_t rva, const QString& subject) {
  const AddressMap::Translated at = map.RvaToOffset(rva);
  switch (at.status) {
    case AddressMap::RvaStatus::InFile:
      return {true, at.offset, Tr("%1 = offset %2 in %3").arg(subject, HexText(at.offset), PlaceName(at.section))};
    case AddressMap::RvaStatus::NotBacked:
      return {false, 0,
              Tr("%1 lies in %2 past its raw data: it is not backed by the file (zero-filled at load).")
                  .arg(subject, PlaceName(at.section))};
    case AddressMap::RvaStatus::Outside:
      break;
  }
  if (at.offset != 0 || at.section != nullptr)
    return {false, 0,
            Tr("%1 would lie at offset %2, past the end of the file (%3 bytes).")
                .arg(subject, HexText(at.offset), HexText(map.fileSize()))};
  if (rva >= map.sizeOfImage())
    return {false, 0, Tr("%1 lies outside the image (SizeOfImage %2).").arg(subject, HexText(map.sizeOfImage()))};
  return {false, 0, Tr("%1 lies in no section and not in the headers.").arg(subject)};
}

}  // namespace

QString HexText(std::uint64_t value) { return QStringLiteral("0x") + QString::number(value, 16).toUpper(); }

QString PlaceName(const AddressMap::SectionSpan* section) {
  if (section == nullptr) return Tr("the headers");
  std::string utf8;
  AppendAsUtf8(section->name, utf8);
  return Tr("section %1 %2").arg(section->index).arg(QString::fromStdString(utf8)).trimmed();
}

TypedAddress ParseTypedAddress(const QString& text) {
  TypedAddress typed;
  typed.text = text.trimmed();
  if (typed.text.isEmpty()) return typed;
  const bool hexPrefix = typed.text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
  const QStringView digits = hexPrefix ? QStringView(typed.text).mid(2) : QStringView(typed.text);
  if (hexPrefix ? AllOf(digits, IsHex) : AllOf(digits, IsDecimal)) {
    bool ok = false;
    typed.number = digits.toULongLong(&ok, hexPrefix ? 16 : 10);
    typed.form = ok ? TypedAddress::Form::Number : TypedAddress::Form::TooLarge;
    return typed;
  }
  typed.form = TypedAddress::Form::Name;
  return typed;
}

AddressKind GuessAddressKind(const TypedAddress& typed, AddressKind chosen, const AddressMap& map) {
  switch (typed.form) {
    case TypedAddress::Form::Name:
      return AddressKind::Rva;
    case TypedAddress::Form::Number:
      // An image based at 0 would take every number for a VA.
      if (map.isPe() && map.imageBase() != 0 && typed.number >= map.imageBase()) return AddressKind::Va;
      return chosen;
    default:
      return chosen;
  }
}

AddressTarget ResolveAddress(const AddressMap& map, AddressKind kind, std::uint64_t value) {
  if (kind == AddressKind::FileOffset) {
    if (map.fileSize() == 0) return {false, 0, Tr("The file is empty.")};
    if (value >= map.fileSize())
      return {false, 0,
              Tr("Offset %1 lies past the end of the file (%2 bytes).").arg(HexText(value), HexText(map.fileSize()))};
    QString text = Tr("Offset %1").arg(HexText(value));
    if (const std::optional<AddressMap::Mapped> mapped = map.OffsetToRva(value))
      text = Tr("Offset %1 = RVA %2 in %3").arg(HexText(value), HexText(mapped->rva), PlaceName(mapped->section));
    else if (map.isPe())
      text = Tr("Offset %1, which the image does not map").arg(HexText(value));
    return {true, value, text};
  }
  if (!map.isPe()) return {false, 0, Tr("The file is not a PE image: it has no RVAs or VAs, only file offsets.")};
  if (kind == AddressKind::Rva) {
    if (value > 0xFFFFFFFFu) return {false, 0, Tr("RVA %1 lies outside the image: an RVA has 32 bits.").arg(HexText(value))};
    return ResolveRva(map, static_cast<std::uint32_t>(value), Tr("RVA %1").arg(HexText(value)));
  }
  const std::optional<std::uint32_t> rva = map.VaToRva(value);
  if (!rva) {
    if (value < map.imageBase())
      return {false, 0, Tr("VA %1 lies below the image base %2.").arg(HexText(value), HexText(map.imageBase()))};
    return {false, 0, Tr("VA %1 lies outside the image (image base %2).").arg(HexText(value), HexText(map.imageBase()))};
  }
  return ResolveRva(map, *rva, Tr("VA %1 (RVA %2)").arg(HexText(value), HexText(*rva)));
}

}  // namespace vantrel
