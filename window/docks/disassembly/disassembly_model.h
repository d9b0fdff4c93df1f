// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <memory>
#include <vector>

#include "code_names.h"
#include "disassembly.h"

namespace vantrel {

// The instructions decoded so far, a row each: address, bytes, mnemonic and operands. More are
// decoded when the view scrolls to the last row (fetchMore), a batch at a time.
class DisassemblyModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kAddress, kBytes, kInstruction, kName, kColumns };
  static constexpr std::size_t kBatch = 200;
  // The target RVA of a jump or call inside the image, under this role.
  static constexpr int kTargetRole = Qt::UserRole + 1;

  using QAbstractTableModel::QAbstractTableModel;

  // Shows the instructions of code from where it starts (nothing without code); the code must
  // outlive the model's use of it or the next Reset.
  void Reset(Disassembly* code);
  const Instruction* at(int row) const;
  // The names of what the instructions reach (an import's slot, an export, a string), shown in
  // the name column as a comment; null: none known (yet).
  void SetNames(std::shared_ptr<const CodeNames> names);
  // The hexadecimal digits an address takes: the image's highest, at least 8.
  int addressDigits() const { return addressDigits_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 signals:
  // Decoding more ended in an error (the file changed on disk while it was read).
  void failed(const QString& message);

 private:
  Disassembly* code_ = nullptr;
  std::shared_ptr<const CodeNames> names_;
  std::vector<Instruction> rows_;
  int addressDigits_ = 8;
};

}  // namespace vantrel
