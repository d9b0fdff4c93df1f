// SPDX-License-Identifier: Apache-2.0
#include "disassembly_model.h"

#include <algorithm>
#include <QBrush>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>

namespace vantrel {
namespace {

QString HexBytes(const std::vector<std::uint8_t>& bytes) {
  QString text;
  text.reserve(static_cast<int>(3 * bytes.size()));
  for (const std::uint8_t byte : bytes) {
    if (!text.isEmpty()) text += QLatin1Char(' ');
    text += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
  }
  return text;
}

}  // namespace

void DisassemblyModel::Reset(Disassembly* code) {
  beginResetModel();
  code_ = code;
  rows_.clear();
  addressDigits_ = 8;
  if (code_ != nullptr) {
    // A 64-bit image base such as 0x140000000 needs only nine digits, not sixteen.
    for (std::uint64_t highest = code_->imageBase() + std::min<std::uint64_t>(code_->map().sizeOfImage(), ~code_->imageBase());
         addressDigits_ < 16 && highest >> (4 * addressDigits_) != 0;)
      ++addressDigits_;
  }
  if (code_ != nullptr) rows_ = code_->Next(kBatch);
  endResetModel();
}

void DisassemblyModel::SetNames(std::shared_ptr<const CodeNames> names) {
  names_ = std::move(names);
  if (!rows_.empty()) emit dataChanged(index(0, kName), index(static_cast<int>(rows_.size()) - 1, kName));
}

const Instruction* DisassemblyModel::at(int row) const {
  return row >= 0 && static_cast<std::size_t>(row) < rows_.size() ? &rows_[static_cast<std::size_t>(row)] : nullptr;
}

int DisassemblyModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DisassemblyModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant DisassemblyModel::data(const QModelIndex& index, int role) const {
  const Instruction* instruction = at(index.row());
  if (instruction == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case kAddress:
          return QStringLiteral("%1").arg(instruction->va, addressDigits_, 16, QLatin1Char('0'));
        case kBytes:
          return HexBytes(instruction->bytes);
        case kName: {
          if (!names_) return {};
          const std::string name = names_->NameOf(*instruction);
          return name.empty() ? QVariant() : QVariant(QStringLiteral("; ") + QString::fromStdString(name));
        }
        default:
          return instruction->operands.empty()
                     ? QString::fromStdString(instruction->mnemonic)
                     : QString::fromStdString(instruction->mnemonic + ' ' + instruction->operands);
      }
    case Qt::FontRole:
      return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    case Qt::ForegroundRole:
      // A target that Enter follows looks like a link; bytes that did not decode are greyed.
      if (index.column() == kInstruction && instruction->target) return QGuiApplication::palette().link();
      if (!instruction->decoded) return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
      return {};
    case kTargetRole:
      return instruction->target ? QVariant(static_cast<uint>(*instruction->target)) : QVariant();
    default:
      return {};
  }
}

QVariant DisassemblyModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kAddress: return tr("Address");
    case kBytes: return tr("Bytes");
    case kName: return tr("Name");
    default: return tr("Instruction");
  }
}

bool DisassemblyModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && code_ != nullptr && !code_->atEnd();
}

void DisassemblyModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  std::vector<Instruction> more = code_->Next(kBatch);
  if (!code_->error().empty()) emit failed(QString::fromStdString(code_->error()));
  if (more.empty()) return;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(more.size()) - 1);
  rows_.insert(rows_.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  endInsertRows();
}

}  // namespace vantrel
