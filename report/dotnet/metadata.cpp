// SPDX-License-Identifier: Apache-2.0
#include "metadata.h"

#include <algorithm>
#include <cstring>

#include "line.h"

namespace vantrel::dotnet {
namespace {

constexpr std::uint32_t kMetadataSignature = 0x424A5342;  // "BSJB"
constexpr std::uint32_t kMaxVersionLength = 256;
constexpr std::size_t kMaxStreamName = 32;
constexpr std::uint64_t kTablesHeaderSize = 24;
constexpr std::uint8_t kWideStrings = 0x01;
constexpr std::uint8_t kWideGuids = 0x02;
constexpr std::uint8_t kWideBlobs = 0x04;
constexpr std::uint8_t kExtraData = 0x40;  // four bytes follow the row counts
constexpr std::size_t kFaultsKept = 8;
constexpr std::size_t kFaultGroups = 64;

unsigned WidthOf(const Column& column, const std::array<Table, kTableCount>& tables, std::uint8_t heapSizes) {
  switch (column.kind) {
    case ColumnKind::U8: return 1;
    case ColumnKind::U16: return 2;
    case ColumnKind::U32: return 4;
    case ColumnKind::String: return heapSizes & kWideStrings ? 4 : 2;
    case ColumnKind::Guid: return heapSizes & kWideGuids ? 4 : 2;
    case ColumnKind::Blob: return heapSizes & kWideBlobs ? 4 : 2;
    case ColumnKind::Row: return tables[column.target].rows < 0x10000 ? 2 : 4;
    case ColumnKind::CodedRow: {
      const CodedIndex& coded = CodedIndexOf(static_cast<Coded>(column.target));
      std::uint32_t most = 0;
      for (const std::int8_t table : coded.tables) {
        if (table >= 0) most = std::max(most, tables[static_cast<unsigned>(table)].rows);
      }
      return most < (1u << (16 - coded.tagBits)) ? 2 : 4;
    }
  }
  return 4;
}

std::string FieldName(TableId id, unsigned column) {
  const TableSchema& schema = SchemaOf(id);
  return std::string(schema.name) + "." + schema.columns[column].name;
}

}  // namespace

Metadata::Metadata(const ByteView& view, std::uint64_t root, std::uint64_t size) : view_(view), root_(root) {
  ReadStreams(size);
  ReadTables();
}

void Metadata::ClipStream(const char* name, Heap& heap, std::uint64_t end, Place header) {
  if (heap.offset <= end && heap.size <= end - heap.offset) return;
  AddFault(name, strf("the stream's 0x%llX bytes at file offset 0x%llX pass the end of the metadata or the file; "
                      "read up to it",
                      static_cast<unsigned long long>(heap.size), static_cast<unsigned long long>(heap.offset)),
           header);
  heap.size = heap.offset <= end ? end - heap.offset : 0;
  if (heap.size == 0) heap.offset = 0;
}

void Metadata::ReadStreams(std::uint64_t size) {
  if (!view_.contains(root_, 16) || view_.u32(root_) != kMetadataSignature) return;
  // The metadata's end: the CLR header's size, or the file's end when that is sooner.
  const std::uint64_t end = root_ + std::min(size, view_.size() - root_);
  const std::uint32_t length = std::min(view_.u32(root_ + 12), kMaxVersionLength);
  std::uint64_t header = root_ + 16 + length;
  if (!view_.contains(header, 4)) return;
  const std::uint16_t streams = view_.u16(header + 2);
  header += 4;
  for (unsigned index = 0; index < streams && view_.contains(header, 9); ++index) {
    const Place place{header, 8};
    Heap heap{root_ + view_.u32(header), view_.u32(header + 4)};
    const std::string_view name = view_.fixedString(header + 8, kMaxStreamName);
    header += 8 + (name.size() + 4) / 4 * 4;
    Heap* slot = nullptr;
    if (name == "#Strings") slot = &strings_;
    if (name == "#US") slot = &userStrings_;
    if (name == "#GUID") slot = &guids_;
    if (name == "#Blob") slot = &blobs_;
    if (name == "#~" || name == "#-") slot = &tablesStream_;
    if (slot == nullptr || slot->size != 0) continue;  // the first of two streams of one name counts
    ClipStream(name == "#-" ? "#~" : std::string(name).c_str(), heap, end, place);
    *slot = heap;
  }
}

void Metadata::ReadTables() {
  const Heap& stream = tablesStream_;
  if (stream.size == 0) return;
  const std::uint64_t end = stream.offset + stream.size;
  if (stream.size < kTablesHeaderSize) {
    AddFault("#~", strf("the stream's 0x%llX bytes hold no tables header", static_cast<unsigned long long>(stream.size)),
             {stream.offset, stream.size});
    return;
  }
  const std::uint8_t heapSizes = view_.u8(stream.offset + 6);
  valid_ = view_.u64(stream.offset + 8);
  std::uint64_t at = stream.offset + kTablesHeaderSize;
  bool unknownSeen = false;
  for (unsigned bit = 0; bit < 64; ++bit) {
    if ((valid_ >> bit & 1) == 0) continue;
    if (at + 4 > end) {
      AddFault("#~", "the row counts pass the end of the stream", {at, end - at});
      valid_ &= (bit == 0 ? 0 : ~0ull >> (64 - bit));
      return;
    }
    const std::uint32_t rows = view_.u32(at);
    if (bit < kTableCount) {
      tables_[bit].rows = rows;
      tables_[bit].countOffset = at;
    } else if (!unknownSeen) {
      unknownSeen = true;
      AddFault("#~", strf("table 0x%X is none of the metadata tables; it and those after it are not read", bit), {at, 4});
    }
    at += 4;
  }
  if (heapSizes & kExtraData) at += 4;
  hasTables_ = true;
  bool pastEnd = false;
  for (unsigned id = 0; id < kTableCount; ++id) {
    Table& table = tables_[id];
    const TableSchema& schema = SchemaOf(static_cast<TableId>(id));
    unsigned rowSize = 0;
    for (std::size_t column = 0; column < schema.columns.size(); ++column) {
      const unsigned width = WidthOf(schema.columns[column], tables_, heapSizes);
      table.at[column] = static_cast<std::uint8_t>(rowSize);
      table.width[column] = static_cast<std::uint8_t>(width);
      rowSize += width;
    }
    table.rowSize = rowSize;
    table.offset = at;
    if (table.rows == 0) continue;
    const std::uint64_t room = at <= end ? (end - at) / rowSize : 0;
    const Place place{at, std::uint64_t{table.rows} * rowSize};
    if (pastEnd) {
      AddFault(schema.name, strf("the table's %u rows lie past the end of the #~ stream", table.rows), {});
      continue;
    }
    if (table.rows > room) {
      // The place: the table's bytes up to the stream's end.
      AddFault(schema.name,
               strf("%u rows of %u bytes overflow the #~ stream, which has room for %llu; the tables after it are not read",
                    table.rows, rowSize, static_cast<unsigned long long>(room)),
               at <= end ? Place{at, end - at} : Place{});
      table.readable = static_cast<std::uint32_t>(room);
      pastEnd = true;
      continue;
    }
    table.readable = table.rows;
    at += place.size;
  }
}

Field<const char*> Metadata::string(TableId id, std::uint32_t row, unsigned column) const {
  const Field<std::uint32_t> index = cell(id, row, column);
  if (index.value == 0 && strings_.size == 0) return {"", index.place};
  if (index.value >= strings_.size) {
    AddFault(id, row, column, strf("offset 0x%X lies past the #Strings heap of 0x%llX bytes", index.value,
                                   static_cast<unsigned long long>(strings_.size)));
    return {"", index.place};
  }
  const std::uint64_t start = strings_.offset + index.value;
  const std::span<const std::uint8_t> rest = view_.bytes(start, strings_.size - index.value);
  const void* nul = std::memchr(rest.data(), 0, rest.size());
  if (nul == nullptr) {
    AddFault(id, row, column, strf("the string at offset 0x%X has no NUL before the end of #Strings", index.value));
    return {"", index.place};
  }
  const auto length = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(nul) - rest.data());
  return {reinterpret_cast<const char*>(rest.data()), {start, length}};
}

std::optional<Place> Metadata::blobAt(std::uint32_t offset) const {
  if (offset >= blobs_.size) return std::nullopt;
  const std::uint64_t start = blobs_.offset + offset;
  const std::uint64_t room = blobs_.size - offset;
  const std::uint8_t first = view_.u8(start);
  std::uint64_t length = 0;
  unsigned header = 0;
  if ((first & 0x80) == 0) {
    length = first;
    header = 1;
  } else if ((first & 0xC0) == 0x80 && room >= 2) {
    length = (first & 0x3Fu) << 8 | view_.u8(start + 1);
    header = 2;
  } else if ((first & 0xE0) == 0xC0 && room >= 4) {
    length = (first & 0x1Fu) << 24 | std::uint32_t{view_.u8(start + 1)} << 16 | std::uint32_t{view_.u8(start + 2)} << 8 |
             view_.u8(start + 3);
    header = 4;
  } else {
    return std::nullopt;
  }
  if (length > room - header) return std::nullopt;
  return Place{start + header, length};
}

std::optional<Place> Metadata::blob(TableId id, std::uint32_t row, unsigned column) const {
  const std::uint32_t index = cell(id, row, column).value;
  if (index == 0 && blobs_.size == 0) return std::nullopt;
  std::optional<Place> place = blobAt(index);
  if (!place) {
    AddFault(id, row, column,
             index >= blobs_.size
                 ? strf("offset 0x%X lies past the #Blob heap of 0x%llX bytes", index,
                        static_cast<unsigned long long>(blobs_.size))
                 : strf("the blob at offset 0x%X has a length that passes the end of #Blob", index));
  }
  return place;
}

std::optional<Place> Metadata::guid(TableId id, std::uint32_t row, unsigned column) const {
  const std::uint32_t index = cell(id, row, column).value;
  if (index == 0) return std::nullopt;
  if (std::uint64_t{index} * 16 > guids_.size) {
    AddFault(id, row, column, strf("GUID %u lies past the #GUID heap of 0x%llX bytes", index,
                                   static_cast<unsigned long long>(guids_.size)));
    return std::nullopt;
  }
  return Place{guids_.offset + (std::uint64_t{index} - 1) * 16, 16};
}

std::uint32_t Metadata::index(TableId id, std::uint32_t row, unsigned column) const {
  const Column& schema = SchemaOf(id).columns[column];
  const std::uint32_t value = cell(id, row, column).value;
  const Table& target = tables_[schema.target];
  // A list's start may be one past the last row: the list is empty.
  const bool list = std::string_view(schema.name).ends_with("List");
  if (value > std::uint64_t{target.rows} + (list ? 1 : 0)) {
    AddFault(id, row, column, strf("row %u lies past the %u rows of %s", value, target.rows,
                                   SchemaOf(static_cast<TableId>(schema.target)).name));
    return 0;
  }
  return value;
}

RowRef Metadata::coded(TableId id, std::uint32_t row, unsigned column) const {
  const Column& schema = SchemaOf(id).columns[column];
  const CodedIndex& kind = CodedIndexOf(static_cast<Coded>(schema.target));
  const std::uint32_t value = cell(id, row, column).value;
  const std::uint32_t tag = value & ((1u << kind.tagBits) - 1);
  const std::uint32_t target = value >> kind.tagBits;
  if (tag >= kind.tables.size() || kind.tables[tag] < 0) {
    AddFault(id, row, column, strf("%s index 0x%X has tag %u, which names no table", kind.name, value, tag));
    return {};
  }
  const auto table = static_cast<TableId>(kind.tables[tag]);
  if (target > tables_[static_cast<unsigned>(table)].rows) {
    AddFault(id, row, column, strf("%s index 0x%X names row %u of %s, which has %u", kind.name, value, target,
                                   SchemaOf(table).name, tables_[static_cast<unsigned>(table)].rows));
    return {};
  }
  return {table, target};
}

void Metadata::AddFault(TableId id, std::uint32_t row, unsigned column, std::string message) const {
  const Table& t = table(id);
  const std::uint64_t offset = t.offset + std::uint64_t{row - 1} * t.rowSize + t.at[column];
  AddFault(FieldName(id, column), strf("row %u: ", row) + message, {offset, t.width[column]});
}

void Metadata::AddFault(std::string field, std::string message, Place place) const {
  // Grouped by the table or stream, the part of field before its '.'.
  const std::string_view group = std::string_view(field).substr(0, field.find('.'));
  auto found = std::find_if(faults_.begin(), faults_.end(), [&](const FaultGroup& each) { return each.field == group; });
  if (found == faults_.end()) {
    if (faults_.size() == kFaultGroups) return;
    faults_.push_back({std::string(group), {}, 0});
    found = faults_.end() - 1;
  }
  if (found->kept.size() < kFaultsKept) {
    found->kept.push_back({std::move(field), std::move(message), place});
  } else {
    ++found->more;
  }
}

std::vector<Fault> Metadata::faults() const {
  std::vector<Fault> all;
  for (const FaultGroup& group : faults_) {
    all.insert(all.end(), group.kept.begin(), group.kept.end());
    if (group.more != 0) {
      all.push_back({group.field, strf("%llu more faults like these", static_cast<unsigned long long>(group.more)), {}});
    }
  }
  return all;
}

}  // namespace vantrel::dotnet
