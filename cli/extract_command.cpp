// SPDX-License-Identifier: Apache-2.0
#include "extract_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "analyze_file.h"
#include "bus_guard.h"
#include "command_output.h"
#include "field_printer.h"
#include "examined_file.h"
#include "number_text.h"
#include "report_command.h"
#include "text_encoding.h"

namespace vantrel::cli {
namespace {

// The rows whose bytes are a header of data that lies elsewhere, and the values that say where
// that data is: "resources[3]" means the leaf's data, not its 16-byte entry.
struct DataRow {
  std::string_view table;  // "resources": a row is "resources[N]"
  std::string_view offsetKey;
  std::string_view sizeKey;
};
constexpr DataRow kDataRows[] = {
    {"resources", "offset", "length"},
    {"sections", "raw_data_offset", "raw_data_size"},
};
// A WIN_CERTIFICATE's header before the certificate it holds.
constexpr std::string_view kCertificateTable = "certificate_table";
constexpr std::uint64_t kCertificateHeader = 8;

bool IsRowOf(std::string_view path, std::string_view table) {
  if (!path.starts_with(table) || path.size() < table.size() + 3 || path[table.size()] != '[' || path.back() != ']')
    return false;
  const std::string_view index = path.substr(table.size() + 1, path.size() - table.size() - 2);
  return index.find_first_not_of("0123456789") == std::string_view::npos;
}

int Fail(const ExtractSettings& settings, std::string_view message, int status) {
  std::string failure;
  WriteAll(STDERR_FILENO, ErrorLine(settings.path, message, settings.escapedErrors), failure);
  return status;
}

}  // namespace

int RunExtractCommand(const ExtractSettings& settings) {
  if (!settings.output && ::isatty(STDOUT_FILENO) == 1) {
    std::string failure;
    WriteAll(STDERR_FILENO, "vantrel-report: --extract writes bytes: give -o OUT, or send standard output to a file or pipe\n",
             failure);
    return kExitUsage;
  }
  // What the path names: its own place, and for a data row the values that place its data.
  bool found = false;
  Place place;
  const DataRow* row = nullptr;
  for (const DataRow& each : kDataRows)
    if (IsRowOf(settings.field, each.table)) row = &each;
  const bool certificate = IsRowOf(settings.field, kCertificateTable);
  std::optional<std::uint64_t> dataOffset, dataSize;
  const std::string childPrefix = settings.field + ".";
  FieldPrinter printer(
      [&](const FieldRecord& record) {
        if (record.path == settings.field) {
          found = true;
          place = record.place;
        } else if (row != nullptr && record.path.starts_with(childPrefix)) {
          const std::string_view key = record.path.substr(childPrefix.size());
          if (key == row->offsetKey) dataOffset = ParseNumberText(record.value);
          if (key == row->sizeKey) dataSize = ParseNumberText(record.value);
        }
      },
      {.linesBeyond = true, .extras = true});
  std::uint64_t fileSize = 0;
  const AnalysisOutcome outcome =
      AnalyzeFile(settings.path, LastPathComponent(settings.path), printer, {.allBlocks = true, .wholeFile = false}, &fileSize);
  if (outcome.kind == AnalysisOutcome::Kind::ReadError) return Fail(settings, "Read File Error: " + outcome.message, kExitReadError);
  if (!found) return Fail(settings, "no field " + settings.field + " in the file", kExitNothingThere);

  if (row != nullptr) {
    place = dataOffset && dataSize ? Place{*dataOffset, *dataSize} : Place{};
  } else if (certificate && place.known()) {
    place = place.size > kCertificateHeader ? Place{place.offset + kCertificateHeader, place.size - kCertificateHeader}
                                            : Place{};
  }
  // A place cut by the end of the file keeps the bytes the file holds.
  if (!place.known() || place.size == 0 || place.offset >= fileSize)
    return Fail(settings, settings.field + " names no byte of the file", kExitReadError);
  const std::uint64_t size = std::min(place.size, fileSize - place.offset);

  std::string reason;
  const std::optional<ExaminedFile> file = ExaminedFile::Open(settings.path, &reason);
  if (!file) return Fail(settings, "Read File Error: " + reason, kExitReadError);
  if (file->bytes().size() < place.offset + size) return Fail(settings, "Read File Error: the file changed on disk", kExitReadError);

  int descriptor = STDOUT_FILENO;
  if (settings.output) {
    // Never the examined file: opening it for writing would truncate it.
    struct stat in {}, out {};
    if (::stat(settings.path.c_str(), &in) == 0 && ::stat(settings.output->c_str(), &out) == 0 && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino)
      return Fail(settings, "-o names the file that is read", kExitUsage);
    descriptor = ::open(settings.output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) return Fail(settings, "cannot write " + *settings.output + ": " + std::strerror(errno), kExitReadError);
  }
  std::string failure;
  bool written = true;
  bool cut = false;
  {
    const BusGuard guard = file->Guard();
    const std::uint8_t* data = file->bytes().data() + place.offset;
    constexpr std::uint64_t kPiece = 1u << 20;
    for (std::uint64_t at = 0; at < size && written; at += kPiece) {
      const std::uint64_t length = std::min(kPiece, size - at);
      // Copied first, so that a page lost to a truncation is noticed before its zeros go out.
      std::string piece(reinterpret_cast<const char*>(data + at), static_cast<std::size_t>(length));
      if (BusFaulted()) {
        cut = true;
        break;
      }
      written = WriteAll(descriptor, piece, failure);
    }
  }
  if (settings.output && ::close(descriptor) != 0 && written) {
    written = false;
    failure = std::strerror(errno);
  }
  if (cut) return Fail(settings, "Read File Error: the file was cut short while it was read", kExitReadError);
  if (!written && !failure.empty()) return Fail(settings, "write error: " + failure, kExitAnalysisError);
  return kExitOk;
}

}  // namespace vantrel::cli
