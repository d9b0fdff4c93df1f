// SPDX-License-Identifier: Apache-2.0
#pragma once

// The CLR metadata read through the checked reader: the streams of the metadata root, the heaps
// and every table of the #~ stream. Each value a table's cell points at is checked before it is
// read (a heap offset inside its heap, a row inside its table, a coded index's tag naming a
// table); a cell that fails its check gives a fault for its table and no value, and the other
// cells and tables are still read.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_view.h"
#include "metadata_schema.h"

namespace vantrel::dotnet {

// A stream's bytes in the file; size 0 when the stream is absent.
struct Heap {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct Table {
  std::uint32_t rows = 0;      // as the #~ header declares
  std::uint32_t readable = 0;  // the rows that lie inside the stream
  std::uint64_t countOffset = 0;  // the row count's place in the #~ header
  std::uint64_t offset = 0;
  std::uint32_t rowSize = 0;
  std::array<std::uint8_t, kMaxColumns> width{};
  std::array<std::uint8_t, kMaxColumns> at{};
};

// A row of a table that a cell names; row 0 is none.
struct RowRef {
  TableId table = TableId::Module;
  std::uint32_t row = 0;
};

// A fault met while reading: the table's column ("TypeDef.Extends") or stream, what was wrong
// (with the row), and the bytes of the cell or header that held it.
struct Fault {
  std::string field;
  std::string message;
  Place place;
};

class Metadata {
 public:
  // root: the metadata root's file offset; size: the bytes the CLR header gives it.
  Metadata(const ByteView& view, std::uint64_t root, std::uint64_t size);

  const ByteView& view() const { return view_; }
  std::uint64_t root() const { return root_; }
  bool hasTables() const { return hasTables_; }
  std::uint64_t valid() const { return valid_; }
  const Table& table(TableId id) const { return tables_[static_cast<unsigned>(id)]; }
  // Rows that can be read, numbered from 1 as tokens number them.
  std::uint32_t rows(TableId id) const { return table(id).readable; }
  Place rowPlace(TableId id, std::uint32_t row) const {
    const Table& t = table(id);
    return {t.offset + std::uint64_t{row - 1} * t.rowSize, t.rowSize};
  }
  const Heap& userStrings() const { return userStrings_; }
  const Heap& blobs() const { return blobs_; }

  // The cell's raw value with its bytes; row at most rows(table).
  Field<std::uint32_t> cell(TableId id, std::uint32_t row, unsigned column) const {
    const Table& t = table(id);
    const std::uint64_t offset = t.offset + std::uint64_t{row - 1} * t.rowSize + t.at[column];
    return {static_cast<std::uint32_t>(view_.uint(offset, t.width[column])), {offset, t.width[column]}};
  }

  // The checked reads of a cell: each fault is recorded, and the value is then absent ("" for a
  // string). A string's place is its bytes in #Strings; a blob's its bytes after their length.
  Field<const char*> string(TableId id, std::uint32_t row, unsigned column) const;
  std::optional<Place> blob(TableId id, std::uint32_t row, unsigned column) const;
  std::optional<Place> guid(TableId id, std::uint32_t row, unsigned column) const;
  std::uint32_t index(TableId id, std::uint32_t row, unsigned column) const;
  RowRef coded(TableId id, std::uint32_t row, unsigned column) const;

  // A blob at a heap offset that is not a cell's (a signature's own index), unchecked by a fault.
  std::optional<Place> blobAt(std::uint32_t offset) const;

  void AddFault(TableId id, std::uint32_t row, unsigned column, std::string message) const;
  void AddFault(std::string field, std::string message, Place place) const;
  // The faults, with at most a few per table or stream and a count of the rest.
  std::vector<Fault> faults() const;

 private:
  void ReadStreams(std::uint64_t size);
  void ReadTables();
  void ClipStream(const char* name, Heap& heap, std::uint64_t end, Place header);

  ByteView view_;
  std::uint64_t root_ = 0;
  Heap strings_, userStrings_, guids_, blobs_, tablesStream_;
  bool hasTables_ = false;
  std::uint64_t valid_ = 0;
  std::array<Table, kTableCount> tables_{};
  struct FaultGroup {
    std::string field;
    std::vector<Fault> kept;
    std::uint64_t more = 0;
  };
  mutable std::vector<FaultGroup> faults_;
};

}  // namespace vantrel::dotnet
