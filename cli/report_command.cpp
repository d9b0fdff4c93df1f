// SPDX-License-Identifier: Apache-2.0
#include "report_command.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "analyze_file.h"
#include "authenticode_catalog.h"
#include "authenticode_trust.h"
#include "command_output.h"
#include "compare.h"
#include "compare_command.h"
#include "disassemble_command.h"
#include "field_output.h"
#include "extract_command.h"
#include "find_command.h"
#include "field_printer.h"
#include "file_list.h"
#include "identify_command.h"
#include "json_document.h"
#include "number_text.h"
#include "ordered_output.h"
#include "progress_line.h"
#include "rule_set.h"
#include "shared_library.h"
#include "rules_report.h"
#include "strings_command.h"
#include "terminal_sink.h"
#include "text_encoding.h"
#include "text_printer.h"
#include "version.h"

namespace vantrel::cli {
namespace {

constexpr std::string_view kUsage =
    "usage: vantrel-report [--color=WHEN] [--json] [--all] [--relocations] [--metadata] [--symbols]\n"
    "                      [--no-whole-file] [--no-limit] [-j N] [-r] [--fields | --at OFFSET]\n"
    "                      [--ca-file PEM] [--ca-path DIR] [--crl-file PEM] [--trust-time TIME]\n"
    "                      [--catalog FILE.cat]... FILE...\n"
    "       vantrel-report --yara RULES... | --yara-compiled FILE [--yara-timeout SECONDS]\n"
    "                      [--yara-define NAME=VALUE...] [--matches-only] [OPTIONS] FILE...\n"
    "       vantrel-report --compare [--json] [--ignore-build-noise] [--only=KEY[,KEY...]] [--all-runs]\n"
    "                      [--no-limit] OLD NEW\n"
    "       vantrel-report --strings [--min-length N] [--json] [-r] FILE...\n"
    "       vantrel-report --disassemble RVA|entry [--count N] [--json] FILE\n"
    "       vantrel-report --find-hex HEX | --find-text TEXT | --find-utf16 TEXT [--ignore-case]\n"
    "                      [--json] [-r] FILE...\n"
    "       vantrel-report --extract PATH [-o OUT] FILE\n"
    "       vantrel-report --identify [--json] [-r] FILE...\n";
constexpr std::string_view kHelp =
    "usage: vantrel-report [--color=WHEN] [--json] [--all] [--relocations] [--metadata] [--symbols]\n"
    "                      [--no-whole-file] [--no-limit] [-j N] [-r] [--fields | --at OFFSET]\n"
    "                      [--ca-file PEM] [--ca-path DIR] [--crl-file PEM] [--trust-time TIME]\n"
    "                      [--catalog FILE.cat]... FILE...\n"
    "       vantrel-report --yara RULES... | --yara-compiled FILE [--yara-timeout SECONDS]\n"
    "                      [--yara-define NAME=VALUE...] [--matches-only] [OPTIONS] FILE...\n"
    "       vantrel-report --compare [--json] [--ignore-build-noise] [--only=KEY[,KEY...]] [--all-runs]\n"
    "                      [--no-limit] OLD NEW\n"
    "       vantrel-report --strings [--min-length N] [--json] [-r] FILE...\n"
    "       vantrel-report --disassemble RVA|entry [--count N] [--json] FILE\n"
    "       vantrel-report --find-hex HEX | --find-text TEXT | --find-utf16 TEXT [--ignore-case]\n"
    "                      [--json] [-r] FILE...\n"
    "       vantrel-report --extract PATH [-o OUT] FILE\n"
    "       vantrel-report --identify [--json] [-r] FILE...\n"
    "       vantrel-report -h | --help | --version\n"
    "\n"
    "Prints the report of each PE file (.exe, .dll, .efi, ...): file header, optional header,\n"
    "data directories, section table, imports and exports. A FILE of - is standard input,\n"
    "read whole into memory (at most 4 GiB) and shown as \"(standard input)\".\n"
    "\n"
    "  --color=WHEN     colour the lines: auto (default: when standard output is a terminal\n"
    "                   and NO_COLOR is unset), always or never (--color alone: always); on\n"
    "                   a terminal or with always, control characters from the file are\n"
    "                   shown as \\xHH\n"
    "  --json           one JSON document per file, one per line (JSON Lines), with every\n"
    "                   block that --all adds\n"
    "  --all            add the blocks beyond the report after the export table: debug\n"
    "                   directory, Rich header, delay and bound imports, TLS, load config,\n"
    "                   hardening, .NET, relocations, exceptions, resources, version info,\n"
    "                   manifest, icons, signatures, overlay, hashes, entropy, checksum,\n"
    "                   anomalies; before them the identification (what made the file)\n"
    "  --relocations    list every base relocation, not only the summary\n"
    "  --metadata       list every .NET type, method, field, member reference, custom\n"
    "                   attribute, user string, generic parameter, exported type and file,\n"
    "                   with the method bodies\n"
    "  --symbols        list every COFF symbol (long names from the string table), not only\n"
    "                   where the symbol table lies\n"
    "  --no-whole-file  leave out the facts that read the whole file (MD5, SHA-1, SHA-256,\n"
    "                   ssdeep, TLSH, the authentihash, the sections', resources' and\n"
    "                   overlay's digests, entropy, the computed checksum, a signature's\n"
    "                   file digest): nothing is read beyond the file's structures\n"
    "  --fields         instead of the report, one line per field: its file offset and size\n"
    "                   (- when no byte of the file holds it), its path (JSON keys joined by\n"
    "                   dots, items by index) and its value; with --json one object per field\n"
    "                   (file, field, offset, size, value, line)\n"
    "  --at OFFSET      the fields whose bytes cover the file offset (0x... or decimal),\n"
    "                   outermost first, innermost last\n"
    "  --no-limit       no bound on a report's size (default: 64 Mi characters of report\n"
    "                   text, past which the file's analysis ends in an error; --json,\n"
    "                   --fields, --at and --compare stop at the same line, and at as many\n"
    "                   bytes again of the strings that only JSON holds; --fields and --at\n"
    "                   also at 256 Mi bytes of fields)\n"
    "  --ca-file PEM    check each signature's chain against the roots in PEM: with --all\n"
    "                   and --json, whether it is trusted, why not, and the chain\n"
    "  --ca-path DIR    the same with the PEM certificates of every file in DIR\n"
    "  --crl-file PEM   with --ca-file or --ca-path, check revocation with these CRLs\n"
    "  --trust-time YYYY-MM-DDTHH:MM:SSZ\n"
    "                   check the chains at this time, not now, unless a trusted\n"
    "                   counter-signature gives the signing time\n"
    "  --catalog FILE.cat\n"
    "                   (repeatable) a signed catalog: a file whose Authenticode digest it\n"
    "                   lists is signed by it; its signature is checked like an embedded one\n"
    "  -j N, --jobs=N   analyse N files at a time (default: the number of processors);\n"
    "                   the output is the same, in the same order, whatever N\n"
    "  -r, --recursive  report the PE files found under each FILE that is a folder, in the\n"
    "                   byte order of their paths; other files there are left out, symbolic\n"
    "                   links to folders are not followed; when standard error is a terminal\n"
    "                   and standard output is not, a line there counts the files done\n"
    "  --compare        compare two files, field by field (tables' rows matched by identity:\n"
    "                   sections by name, imports by library and function, exports by name\n"
    "                   or ordinal, ...), then byte by byte; with --json one document\n"
    "  --ignore-build-noise\n"
    "                   with --compare, leave out what differs between two builds of one\n"
    "                   source: time stamps, checksum, PDB GUID, age and path, REPRO hash,\n"
    "                   signatures, file hashes\n"
    "  --all-runs       with --compare, list every run of differing bytes (default: the\n"
    "                   first 100, then a line counting the rest)\n"
    "  --only=KEY[,KEY...]\n"
    "                   with --compare, compare only these blocks (JSON keys, or imports,\n"
    "                   exports)\n"
    "  --strings        instead of the report, the text in any file, PE or not: runs of\n"
    "                   printable ASCII (tab included) and of UTF-16LE, in order of offset\n"
    "                   (ASCII first at the same offset), one per line: the offset as\n"
    "                   0x%08X, two spaces, ascii or utf-16le padded to 8, two spaces, the\n"
    "                   text; with --json one object per run (offset, encoding, text, and\n"
    "                   file when several files are listed)\n"
    "  --min-length N   with --strings, runs of at least N characters (default 5)\n"
    "  --disassemble RVA|entry\n"
    "                   instead of the report, the instructions of an x86, x64 or ARM64\n"
    "                   image from RVA (0x... or decimal) or its entry point, one a line:\n"
    "                   the VA, the bytes in hex, the mnemonic and its operands, and after\n"
    "                   \"; \" the import, export, entry point or string it reaches; bytes that\n"
    "                   do not decode are shown as db; it stops at the end of the section's\n"
    "                   data in the file; with --json one object per instruction (address,\n"
    "                   bytes, mnemonic, operands, target_name)\n"
    "  --count N        with --disassemble, at most N instructions (default 200)\n"
    "  --find-hex HEX   instead of the report, every place of the bytes in any file, PE or\n"
    "                   not: pairs of hex digits, ?? for any byte (4D 5A ?? 00); one match a\n"
    "                   line: the offset as 0x%08X, the length, and the innermost field that\n"
    "                   covers the match's first byte (- when none); matches do not overlap;\n"
    "                   with --json one object per match (file, offset, length, field)\n"
    "  --find-text TEXT the same for the bytes of TEXT\n"
    "  --find-utf16 TEXT\n"
    "                   the same for TEXT in UTF-16LE\n"
    "  --ignore-case    with --find-text or --find-utf16, ASCII letters match either case\n"
    "  --extract PATH   instead of the report, write the bytes a --fields path names: a\n"
    "                   field's bytes, or for a row whose data lies elsewhere that data\n"
    "                   (resources[N] the leaf's data, sections[N] the raw data,\n"
    "                   certificate_table[N] the certificate, overlay); never to a terminal\n"
    "  -o OUT, --output=OUT\n"
    "                   with --extract, write to OUT (never the file read) instead of\n"
    "                   standard output\n"
    "  --yara RULES     run the rules of a .yar/.yara file, or of every such file under a\n"
    "                   folder (each its own namespace: its path relative to the folder),\n"
    "                   over each PE file; repeatable. JSON gets a \"yara\" object, the text\n"
    "                   a block at its end: rule, string, offset, length, field, bytes\n"
    "  --yara-compiled FILE\n"
    "                   the same with rules compiled by yarac (only from a trusted source)\n"
    "  --yara-timeout SECONDS\n"
    "                   the rules' time per file (default 60)\n"
    "  --yara-define NAME=VALUE\n"
    "                   an external variable of the rules: integer, true/false, number or\n"
    "                   string\n"
    "  --matches-only   with the rules, only the files that match anything are written\n"
    "  --identify       instead of the report, what made each file (compiler, linker,\n"
    "                   runtime, packer, protector, installer, ...): a line KIND NAME VERSION\n"
    "                   per finding, its evidence indented below it (offset, size, field and\n"
    "                   what was seen there); with --json one object per file (file,\n"
    "                   identification, go_buildinfo); a file that is not PE has none\n"
    "  -h, --help       show this help\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 0 every file analysed, 1 a file's analysis ended in an error,\n"
    "2 a file could not be read, 3 no field covers the offset of --at, 64 usage error (an\n"
    "option that does nothing in the mode given is one).\n"
    "With rules: 64 when they do not compile or load (RULES:LINE: message), 2 when a rules\n"
    "file cannot be read; a file's timeout is an error of its matches only.\n"
    "A CA or CRL file, or a catalog, that cannot be read (a catalog: or parsed): 2; a CA\n"
    "or CRL file that holds no certificate (no CRL) or is not PEM: 64.\n"
    "With --compare: 0 no difference, 1 differences, 2 a file could not be read, is not PE\n"
    "or its analysis failed, 64 usage error.\n"
    "With --strings: 0 every file listed, 2 a file could not be read, 64 usage error.\n"
    "With --find-*: 0 a match found, 2 a file could not be read, 3 no file holds a match,\n"
    "64 usage error (a pattern that does not parse among them).\n"
    "With --extract: 0, 2 the file could not be read or PATH names no byte of it, 3 PATH\n"
    "names nothing, 64 usage error (standard output a terminal without -o among them).\n"
    "With --disassemble: 1 when nothing can be decoded there (not PE, no decoder for the\n"
    "machine, no entry point, an RVA outside every section's data in the file).\n"
    "\n"
    "The JSON Schemas of --json and --compare --json are installed as\n"
    "share/vantrel/vantrel-report.schema.json and vantrel-compare.schema.json (under\n"
    "/usr for the Debian package, /usr/local for cmake --install).\n";

// Always does more than colour: ShownByTerminal also takes it as a sign that control characters
// must be escaped.
enum class ColorMode { Auto, Always, Never };

struct Options {
  ColorMode color = ColorMode::Auto;
  bool json = false;
  bool fields = false;
  std::optional<std::uint64_t> at;
  bool allBlocks = false;
  bool relocationList = false;
  bool metadataLists = false;
  bool symbolList = false;
  bool noWholeFile = false;
  bool noLimit = false;
  bool recursive = false;
  unsigned jobs = 0;  // 0: one per processor
  bool compare = false;
  bool ignoreBuildNoise = false;
  bool allRuns = false;
  std::optional<std::vector<std::string>> only;
  bool strings = false;
  bool identify = false;
  std::optional<std::uint64_t> minLength;
  // --disassemble: "entry" or an RVA's text; --count: how many instructions.
  std::optional<std::string> disassemble;
  std::optional<std::string> count;
  // --find-hex, --find-text, --find-utf16: the option and its pattern's text.
  std::optional<std::pair<std::string, std::string>> find;
  bool ignoreCase = false;
  std::optional<std::string> extract;
  std::optional<std::string> output;
  std::vector<std::string> yara;
  std::optional<std::string> yaraCompiled;
  std::optional<int> yaraTimeout;
  std::vector<rules::RuleDefine> yaraDefines;
  bool matchesOnly = false;
  TrustSources trust;
  std::optional<std::string> trustTime;
  std::vector<std::string> catalogs;
  // In command-line order, which decides the output order and, for --compare, which file is OLD.
  std::vector<std::string> operands;
};

// What every file's report needs to know of the options.
struct Settings {
  bool json = false;
  // --fields: every field with its place instead of the report; --at: those covering one offset.
  bool fields = false;
  std::optional<std::uint64_t> at;
  // More than one file may be reported: each file's fields follow a line naming it.
  bool nameFiles = false;
  bool colored = false;
  // Control characters from the file are shown as \xHH escapes: in the text report when it goes
  // to a terminal or its colour is forced, in the error lines when standard error is a terminal
  // or colour is forced. Into a pipe or a file the bytes go out as they are.
  bool escapedReport = false;
  bool escapedErrors = false;
  std::uint64_t capacity = kReportCapacity;
  bool allBlocks = false;
  bool relocationList = false;
  bool metadataLists = false;
  bool symbolList = false;
  bool wholeFile = true;
  // Several files are analysed at once: each pass over a file keeps to one thread.
  bool filesInParallel = false;
  // A line on standard error counts the files done (-r, standard error a terminal and standard
  // output not).
  bool progress = false;
  // Rules run over each PE file (--yara).
  const rules::RuleSet* rules = nullptr;
  int rulesTimeout = rules::kDefaultScanTimeout;
  bool matchesOnly = false;
  const TrustStore* trust = nullptr;
  const CatalogSet* catalogs = nullptr;
};

// Repeats because write() may take only part of the text. It returns nothing, so a failure ends
// the loop without a word; report bytes go through OutputWriter instead, which keeps the reason.
void WriteFully(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Returns the status, so that a caller can print the problem and leave in one statement.
int UsageError(std::string_view problem) {
  std::string text = "vantrel-report: ";
  text.append(problem).append("\n").append(kUsage);
  WriteFully(STDERR_FILENO, text);
  return kExitUsage;
}

bool UseColor(ColorMode mode) {
  // An explicit WHEN decides alone; the terminal and NO_COLOR are looked at only for auto.
  if (mode != ColorMode::Auto) return mode == ColorMode::Always;
  return ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
}

// Whether what goes to the descriptor is shown by a terminal, now (a terminal) or later (colour
// forced for a pager such as less -R). NO_COLOR and --color=never turn colour off, not this.
bool ShownByTerminal(ColorMode mode, int descriptor) {
  // Asked separately for each stream: with auto and the report piped into a file, the report keeps
  // its raw bytes while error lines on the terminal are escaped.
  return mode == ColorMode::Always || ::isatty(descriptor) == 1;
}

// A number of jobs: a decimal from 1 up.
std::optional<unsigned> ParseJobs(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used: "4x" stops at the x and is refused, as are "0", a sign and a
  // number too large for unsigned.
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// Whether the file was found to be a PE file, whatever became of its analysis.
bool IsPe(const AnalysisOutcome& outcome) {
  return outcome.kind == AnalysisOutcome::Kind::Analysed || outcome.kind == AnalysisOutcome::Kind::AnalysisError;
}

// A file that is not PE falls under the default and counts as success.
int ExitStatusOf(const AnalysisOutcome& outcome) {
  switch (outcome.kind) {
    case AnalysisOutcome::Kind::ReadError: return kExitReadError;
    case AnalysisOutcome::Kind::AnalysisError: return kExitAnalysisError;
    default: return kExitOk;
  }
}

// A field kept for --at: the record's views are copied, since they last only for its call.
struct CoveringField {
  FieldRecord::Kind kind;
  std::uint64_t line;
  std::string path;
  Place place;
  std::string value;
  unsigned depth;
  // The record's path and value view this object's strings, so it must be used while the
  // CoveringField is alive and unchanged.
  FieldRecord record() const { return {kind, line, path, place, value, depth}; }
};

// The fields of one file, or with --at those whose bytes cover the offset: outermost first,
// innermost (the smallest) last, equal ranges in report order. pe: the file is a PE file.
int ReportFields(const FileEntry& file, const Settings& settings, FileOutput& out,
                 const std::function<std::string(std::string_view)>& errorLine, bool& pe) {
  if (!file.readError.empty()) {
    out.error(errorLine("Read File Error: " + file.readError));
    return kExitReadError;
  }
  // The fields cover what the same options' output covers: JSON every block, the text report
  // the blocks beyond only with --all. --at names a byte by every block that has it (the DOS
  // header's, the COFF symbols'), without the facts of the whole file, which have no place.
  const bool onlyAt = settings.at && !settings.json && !settings.allBlocks;
  const AnalysisOptions options{.allBlocks = settings.json || settings.allBlocks || settings.at.has_value(),
                                .relocationList = settings.relocationList,
                                .metadataLists = settings.metadataLists,
                                .silentWhenNotPe = file.found,
                                .splitFilePass = !settings.filesInParallel,
                                .wholeFile = settings.wholeFile && !onlyAt,
                                .symbolList = settings.symbolList,
                                .trust = settings.trust,
                                .catalogs = settings.catalogs};
  std::string text;
  std::string escaped;
  FieldJsonWriter json(file.path);
  const auto flush = [&] {
    if (settings.escapedReport && !settings.json) {
      escaped.clear();
      AppendEscapedForTerminal(text, escaped);
      out.out(escaped);
    } else {
      out.out(text);
    }
    text.clear();
  };
  const auto write = [&](const FieldRecord& record) {
    if (settings.json) {
      json.Append(record, text);
    } else {
      AppendFieldLine(record, text);
      text.push_back('\n');
    }
    if (text.size() >= (1u << 16)) flush();
  };
  if (settings.nameFiles && !settings.json) text.append("==> ").append(file.path).append(" <==\n");

  std::vector<CoveringField> covering;
  FieldPrinter printer(
      [&](const FieldRecord& record) {
        if (!IsListedField(record)) return;
        if (!settings.at) {
          write(record);
        } else if (record.place.covers(*settings.at)) {
          covering.push_back({record.kind, record.line, std::string(record.path), record.place,
                              std::string(record.value), record.depth});
        }
      },
      {.linesBeyond = settings.allBlocks, .extras = settings.json, .capacity = settings.capacity});
  std::uint64_t fileSize = 0;
  const AnalysisOutcome outcome = AnalyzeEntry(file, LastPathComponent(file.path), printer, options, &fileSize);
  pe = IsPe(outcome);
  // A file found in a folder that is no PE file is left out, its name too.
  if (options.silentWhenNotPe && outcome.kind == AnalysisOutcome::Kind::NotPe) return kExitOk;
  if (outcome.kind == AnalysisOutcome::Kind::ReadError) {
    out.error(errorLine("Read File Error: " + outcome.message));
    return kExitReadError;
  }
  int status = ExitStatusOf(outcome);
  if (settings.at) {
    std::stable_sort(covering.begin(), covering.end(), [](const CoveringField& a, const CoveringField& b) {
      return a.place.size > b.place.size;
    });
    for (const CoveringField& field : covering) write(field.record());
    if (covering.empty() && outcome.kind != AnalysisOutcome::Kind::NotPe) {
      char message[96];
      if (*settings.at >= fileSize) {
        std::snprintf(message, sizeof message, "offset 0x%" PRIX64 " lies at or past the end of the file (%" PRIu64
                      " bytes)", *settings.at, fileSize);
      } else {
        std::snprintf(message, sizeof message, "no field covers offset 0x%" PRIX64, *settings.at);
      }
      flush();
      out.error(errorLine(message));
      status = std::max(status, kExitNothingThere);
    }
  }
  flush();
  if (outcome.kind == AnalysisOutcome::Kind::AnalysisError) out.error(errorLine(AnalysisErrorText(outcome)));
  return status;
}

// Reports one file into its output; returns its exit status. pe: the file is a PE file.
int ReportFile(const FileEntry& file, const Settings& settings, FileOutput& out, bool& pe) {
  const std::string title = LastPathComponent(file.path);
  // JSON always holds every block; the text shows those beyond the report only with --all.
  const AnalysisOptions options{.allBlocks = settings.json || settings.allBlocks,
                                .relocationList = settings.relocationList,
                                .metadataLists = settings.metadataLists,
                                .silentWhenNotPe = file.found,
                                .splitFilePass = !settings.filesInParallel,
                                .wholeFile = settings.wholeFile,
                                .symbolList = settings.symbolList,
                                .trust = settings.trust,
                                .catalogs = settings.catalogs};
  const auto errorLine = [&](std::string_view message) {
    return ErrorLine(file.path, message, settings.escapedErrors);
  };
  if (settings.fields || settings.at) {
    try {
      return ReportFields(file, settings, out, errorLine, pe);
    } catch (const OutputClosed&) {
      return kExitOk;
    }
  }
  if (settings.rules != nullptr) {
    try {
      return ReportFileWithRules(file, options,
                                 {.rules = settings.rules,
                                  .timeoutSeconds = settings.rulesTimeout,
                                  .matchesOnly = settings.matchesOnly,
                                  .json = settings.json,
                                  .allBlocks = settings.allBlocks,
                                  .colored = settings.colored,
                                  .escapedReport = settings.escapedReport,
                                  .capacity = settings.capacity},
                                 out, errorLine, pe);
    } catch (const OutputClosed&) {
      return kExitOk;
    }
  }
  AnalysisOutcome outcome;
  if (!file.readError.empty()) {
    outcome.kind = AnalysisOutcome::Kind::ReadError;
    outcome.message = file.readError;
  }
  try {
    if (settings.json) {
      outcome = WriteJsonDocument(file, options, settings.capacity, [&out](std::string_view bytes) { out.out(bytes); });
      if (outcome.kind == AnalysisOutcome::Kind::AnalysisError && !out.closed())
        out.error(errorLine(AnalysisErrorText(outcome)));
    } else {
      TerminalSink sink(out, settings.colored, settings.escapedReport);
      // The message comes before the failure's blank line, where the window shows its error box.
      TextPrinter printer(sink, settings.capacity,
                          {nullptr, [&](const AnalysisOutcome& failed) {
                             if (!out.closed()) out.error(errorLine(AnalysisErrorText(failed)));
                           }});
      if (file.readError.empty()) outcome = AnalyzeEntry(file, title, printer, options);
    }
    if (outcome.kind == AnalysisOutcome::Kind::ReadError)
      out.error(errorLine("Read File Error: " + outcome.message));
  } catch (const OutputClosed&) {
    return kExitOk;  // the command stops; the status no longer counts
  }
  pe = IsPe(outcome);
  return ExitStatusOf(outcome);
}

// Reports every file with up to jobs threads, the calling one among them; returns the highest
// exit status of the files. A file found in a folder is analysed only when its first bytes show
// it may be a PE file: the others, most of a tree of mixed files, cost one read.
int ReportFiles(const std::vector<FileEntry>& files, const Settings& settings, unsigned jobs, OrderedOutput& output,
                ProgressLine& progress) {
  // Sized before any thread starts, and each thread writes only the elements whose index it took,
  // so no lock is needed. A skipped file keeps kExitOk.
  std::vector<int> statuses(files.size(), kExitOk);
  // fetch_add gives out each index once and in rising order, so the first unfinished file always
  // has a thread and those waiting behind it can go on.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t index = next.fetch_add(1);
      // After a stop, an index just taken is left without finish(). No thread hangs on it, because
      // stopped() also ends the wait in OrderedOutput::add.
      if (index >= files.size() || output.stopped()) return;
      const FileEntry& file = files[index];
      FileOutput out(output, index);
      bool pe = false;
      if (!LeftOutByItsFirstBytes(file)) statuses[index] = ReportFile(file, settings, out, pe);
      // Needed for skipped files as well: without it head_ would stay on this index and later
      // files would buffer until their threads blocked.
      out.finish();
      progress.fileDone(pe);
    }
  };
  std::vector<std::jthread> threads;
  // The calling thread is one of the workers, hence the minus one: 8 jobs and 3 files give 2
  // helpers. Both numbers must be at least 1, or the subtraction wraps around; RunReportCommand
  // sees to that.
  const std::size_t helpers = std::min<std::size_t>(jobs, files.size()) - 1;
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads do the same work
    }
  }
  work();
  // Must come before statuses is read, since helpers may still be writing to it, and before the
  // locals they refer to go away.
  threads.clear();  // joins
  // Relies on a list with at least one file; an empty one would have no element to read.
  return *std::max_element(statuses.begin(), statuses.end());
}

int Compare(const Options& options) {
  if (options.fields || options.at || options.recursive)
    return UsageError("--compare cannot be used with --fields, --at or -r");
  if (options.operands.size() != 2) return UsageError("--compare needs exactly two files, OLD and NEW");
  if (options.allRuns && options.json) return UsageError("--all-runs is for the text: --json lists every run");
  const CompareSettings settings{.oldPath = options.operands[0],
                                 .newPath = options.operands[1],
                                 .json = options.json,
                                 .ignoreBuildNoise = options.ignoreBuildNoise,
                                 .only = options.only.value_or(std::vector<std::string>{}),
                                 .relocationList = options.relocationList,
                                 .allRuns = options.allRuns,
                                 .capacity = options.noLimit ? 0 : kReportCapacity,
                                 .escapedReport = !options.json && ShownByTerminal(options.color, STDOUT_FILENO),
                                 .escapedErrors = ShownByTerminal(options.color, STDERR_FILENO)};
  return RunCompareCommand(settings);
}

// An option that shapes a file's report, which --strings and --disassemble do not make: empty
// when none was given.
std::string ReportOptionGiven(const Options& options) {
  if (options.allBlocks) return "--all";
  if (options.relocationList) return "--relocations";
  if (options.metadataLists) return "--metadata";
  if (options.symbolList) return "--symbols";
  if (!options.trust.caFile.empty() || !options.trust.caPath.empty()) return "--ca-file or --ca-path";
  if (!options.trust.crlFile.empty()) return "--crl-file";
  if (options.trustTime) return "--trust-time";
  if (!options.catalogs.empty()) return "--catalog";
  if (options.noWholeFile) return "--no-whole-file";
  if (options.noLimit) return "--no-limit";
  return {};
}

int Strings(const Options& options) {
  if (options.fields || options.at || options.compare)
    return UsageError("--strings cannot be used with --fields, --at or --compare");
  if (const std::string option = ReportOptionGiven(options); !option.empty())
    return UsageError("--strings cannot be used with " + option);
  if (options.operands.empty()) return UsageError("no FILE given");
  return RunStringsCommand({.files = ListFiles(options.operands, options.recursive),
                            .minLength = options.minLength.value_or(kDefaultMinStringLength),
                            .json = options.json,
                            .nameFiles = options.recursive || options.operands.size() > 1,
                            .escapedReport = !options.json && ShownByTerminal(options.color, STDOUT_FILENO),
                            .escapedErrors = ShownByTerminal(options.color, STDERR_FILENO)});
}

int Identify(const Options& options) {
  if (options.fields || options.at || options.compare || options.strings || options.disassemble || options.allBlocks)
    return UsageError("--identify cannot be used with --fields, --at, --compare, --strings, --disassemble or --all");
  if (options.operands.empty()) return UsageError("no FILE given");
  return RunIdentifyCommand({.files = ListFiles(options.operands, options.recursive),
                             .json = options.json,
                             .nameFiles = options.recursive || options.operands.size() > 1,
                             .escapedReport = !options.json && ShownByTerminal(options.color, STDOUT_FILENO),
                             .escapedErrors = ShownByTerminal(options.color, STDERR_FILENO)});
}

int Disassemble(const Options& options) {
  if (options.fields || options.at || options.recursive || options.compare || options.allBlocks)
    return UsageError("--disassemble cannot be used with --fields, --at, -r, --compare or --all");
  if (const std::string option = ReportOptionGiven(options); !option.empty())
    return UsageError("--disassemble cannot be used with " + option);
  if (options.operands.size() != 1) return UsageError("--disassemble needs exactly one FILE");
  DisassembleSettings settings;
  settings.path = options.operands[0];
  settings.json = options.json;
  settings.escapedErrors = ShownByTerminal(options.color, STDERR_FILENO);
  settings.escapedReport = !options.json && ShownByTerminal(options.color, STDOUT_FILENO);
  if (*options.disassemble != "entry") {
    const std::optional<std::uint64_t> rva = ParseNumberText(*options.disassemble);
    if (!rva || *rva > 0xFFFFFFFFu) return UsageError("invalid RVA '" + *options.disassemble + "'");
    settings.rva = static_cast<std::uint32_t>(*rva);
  }
  if (options.count) {
    const std::optional<std::uint64_t> count = ParseNumberText(*options.count);
    if (!count || *count == 0) return UsageError("invalid count '" + *options.count + "'");
    settings.count = *count;
  }
  return RunDisassembleCommand(settings);
}

int Extract(const Options& options) {
  if (options.fields || options.at || options.compare || options.strings || options.disassemble || options.find ||
      options.json || options.recursive)
    return UsageError("--extract cannot be used with --json, -r or another mode");
  if (const std::string option = ReportOptionGiven(options); !option.empty())
    return UsageError("--extract cannot be used with " + option);
  if (options.operands.size() != 1) return UsageError("--extract needs exactly one FILE");
  return RunExtractCommand({.path = options.operands[0],
                            .field = *options.extract,
                            .output = options.output,
                            .escapedErrors = ShownByTerminal(options.color, STDERR_FILENO)});
}

int Find(const Options& options) {
  if (options.fields || options.at || options.compare || options.strings || options.disassemble)
    return UsageError(options.find->first + " cannot be used with --fields, --at, --compare, --strings or --disassemble");
  if (const std::string option = ReportOptionGiven(options); !option.empty())
    return UsageError(options.find->first + " cannot be used with " + option);
  if (options.operands.empty()) return UsageError("no FILE given");
  const auto& [option, text] = *options.find;
  FindSettings settings{.files = ListFiles(options.operands, options.recursive),
                        .pattern = {},
                        .json = options.json,
                        .nameFiles = options.recursive || options.operands.size() > 1,
                        .escapedReport = !options.json && ShownByTerminal(options.color, STDOUT_FILENO),
                        .escapedErrors = ShownByTerminal(options.color, STDERR_FILENO)};
  if (option == "--find-hex") {
    if (options.ignoreCase) return UsageError("--ignore-case needs --find-text or --find-utf16");
    std::string error;
    std::optional<BytePattern> pattern = ParseHexPattern(text, &error);
    if (!pattern) return UsageError("--find-hex: " + error);
    settings.pattern = std::move(*pattern);
  } else {
    if (text.empty()) return UsageError(option + " needs a text that is not empty");
    settings.pattern = option == "--find-text" ? TextPattern(text, options.ignoreCase) : Utf16Pattern(text, options.ignoreCase);
  }
  return RunFindCommand(settings);
}

// A decimal number of seconds from 1 up.
std::optional<int> ParseSeconds(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// The rules of the run, compiled or loaded once before any file is read; exits on failure.
std::optional<rules::RuleSet> LoadRules(const Options& options, int& status) {
  try {
    if (options.yaraCompiled) return rules::RuleSet::LoadCompiled(*options.yaraCompiled, options.yaraDefines);
    rules::CompileWarnings warnings;
    rules::RuleSet set = rules::RuleSet::Compile(options.yara, options.yaraDefines, &warnings);
    for (const std::string& line : warnings.lines) WriteFully(STDERR_FILENO, "vantrel-report: warning: " + line + "\n");
    return set;
  } catch (const rules::RulesError& error) {
    for (const std::string& line : error.messages()) WriteFully(STDERR_FILENO, "vantrel-report: " + line + "\n");
    status = error.kind() == rules::RulesError::Kind::Unreadable ? kExitReadError : kExitUsage;
  } catch (const MissingLibrary& missing) {
    WriteFully(STDERR_FILENO, std::string("vantrel-report: ") + missing.what() + "\n");
    status = kExitUsage;
  }
  return std::nullopt;
}

}  // namespace

int RunReportCommand(int argc, const char* const* argv) {
  Options options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      options.operands.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      WriteFully(STDOUT_FILENO, kHelp);
      return kExitOk;
    } else if (arg == "--version") {
      WriteFully(STDOUT_FILENO, std::string("vantrel-report ") + kVersion + "\n");
      return kExitOk;
    } else if (arg == "--color=auto") {
      options.color = ColorMode::Auto;
    } else if (arg == "--color=always" || arg == "--color") {
      options.color = ColorMode::Always;
    } else if (arg == "--color=never") {
      options.color = ColorMode::Never;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--fields") {
      options.fields = true;
    } else if (arg == "--at" || arg.starts_with("--at=")) {
      std::string_view value;
      if (arg == "--at") {
        if (i + 1 == argc) return UsageError("option '--at' needs an offset");
        value = argv[++i];
      } else {
        value = arg.substr(5);
      }
      options.at = ParseNumberText(value);
      if (!options.at) return UsageError("invalid offset '" + std::string(value) + "'");
    } else if (arg == "--disassemble" || arg.starts_with("--disassemble=") || arg == "--count" ||
               arg.starts_with("--count=")) {
      const bool count = arg.starts_with("--count");
      const std::string_view name = count ? "--count" : "--disassemble";
      std::string_view value;
      if (arg == name) {
        if (i + 1 == argc) return UsageError("option '" + std::string(name) + "' needs a value");
        value = argv[++i];
      } else {
        value = arg.substr(name.size() + 1);
      }
      (count ? options.count : options.disassemble) = std::string(value);
    } else if (arg == "--find-hex" || arg == "--find-text" || arg == "--find-utf16" ||
               arg.starts_with("--find-hex=") || arg.starts_with("--find-text=") || arg.starts_with("--find-utf16=")) {
      const std::size_t equals = arg.find('=');
      const std::string name(arg.substr(0, equals));
      std::string_view value;
      if (equals == std::string_view::npos) {
        if (i + 1 == argc) return UsageError("option '" + name + "' needs a pattern");
        value = argv[++i];
      } else {
        value = arg.substr(equals + 1);
      }
      if (options.find) return UsageError("only one of --find-hex, --find-text and --find-utf16 can be given");
      options.find.emplace(name, std::string(value));
    } else if (arg == "--extract" || arg.starts_with("--extract=") || arg == "-o" || arg == "--output" ||
               arg.starts_with("--output=")) {
      const bool extract = arg.starts_with("--extract");
      const std::size_t equals = arg.find('=');
      const std::string name(arg.substr(0, equals));
      std::string_view value;
      if (equals == std::string_view::npos) {
        if (i + 1 == argc) return UsageError("option '" + name + "' needs a value");
        value = argv[++i];
      } else {
        value = arg.substr(equals + 1);
      }
      (extract ? options.extract : options.output) = std::string(value);
    } else if (arg == "--ignore-case") {
      options.ignoreCase = true;
    } else if (arg == "--yara" || arg.starts_with("--yara=") || arg == "--yara-compiled" ||
               arg.starts_with("--yara-compiled=") || arg == "--yara-timeout" || arg.starts_with("--yara-timeout=") ||
               arg == "--yara-define" || arg.starts_with("--yara-define=")) {
      const std::size_t equals = arg.find('=');
      const std::string name(arg.substr(0, equals));
      std::string_view value;
      if (equals == std::string_view::npos) {
        if (i + 1 == argc) return UsageError("option '" + name + "' needs a value");
        value = argv[++i];
      } else {
        value = arg.substr(equals + 1);
      }
      if (name == "--yara") {
        options.yara.emplace_back(value);
      } else if (name == "--yara-compiled") {
        if (options.yaraCompiled) return UsageError("--yara-compiled can be given once");
        options.yaraCompiled = std::string(value);
      } else if (name == "--yara-timeout") {
        options.yaraTimeout = ParseSeconds(value);
        if (!options.yaraTimeout) return UsageError("invalid timeout '" + std::string(value) + "'");
      } else {
        const std::size_t split = value.find('=');
        if (split == 0 || split == std::string_view::npos)
          return UsageError("--yara-define needs NAME=VALUE, not '" + std::string(value) + "'");
        options.yaraDefines.push_back({std::string(value.substr(0, split)), std::string(value.substr(split + 1))});
      }
    } else if (arg == "--matches-only") {
      options.matchesOnly = true;
    } else if (arg == "--ca-file" || arg.starts_with("--ca-file=") || arg == "--ca-path" ||
               arg.starts_with("--ca-path=") || arg == "--crl-file" || arg.starts_with("--crl-file=") ||
               arg == "--trust-time" || arg.starts_with("--trust-time=") || arg == "--catalog" ||
               arg.starts_with("--catalog=")) {
      const std::string_view name = arg.substr(0, arg.find('='));
      std::string_view value;
      if (arg == name) {
        if (i + 1 == argc) return UsageError("option '" + std::string(name) + "' needs a value");
        value = argv[++i];
      } else {
        value = arg.substr(name.size() + 1);
      }
      if (value.empty()) return UsageError("option '" + std::string(name) + "' needs a value");
      if (name == "--ca-file") options.trust.caFile = value;
      if (name == "--ca-path") options.trust.caPath = value;
      if (name == "--crl-file") options.trust.crlFile = value;
      if (name == "--trust-time") options.trustTime = std::string(value);
      if (name == "--catalog") options.catalogs.emplace_back(value);
    } else if (arg == "--all") {
      options.allBlocks = true;
    } else if (arg == "--relocations") {
      options.relocationList = true;
    } else if (arg == "--metadata") {
      options.metadataLists = true;
    } else if (arg == "--symbols") {
      options.symbolList = true;
    } else if (arg == "--no-whole-file") {
      options.noWholeFile = true;
    } else if (arg == "--no-limit") {
      options.noLimit = true;
    } else if (arg == "--compare") {
      options.compare = true;
    } else if (arg == "--ignore-build-noise") {
      options.ignoreBuildNoise = true;
    } else if (arg == "--all-runs") {
      options.allRuns = true;
    } else if (arg.starts_with("--only=")) {
      std::vector<std::string> keys;
      for (std::string_view rest = arg.substr(7);;) {
        const std::size_t comma = rest.find(',');
        const std::string_view key = rest.substr(0, comma);
        if (!compare::IsKnownBlockKey(key)) {
          std::string known;
          for (const std::string& each : compare::KnownBlockKeys()) known.append(known.empty() ? "" : ", ").append(each);
          return UsageError("unknown --only key '" + std::string(key) + "'; known keys: " + known);
        }
        keys.emplace_back(key);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      options.only = std::move(keys);
    } else if (arg == "--strings") {
      options.strings = true;
    } else if (arg == "--identify") {
      options.identify = true;
    } else if (arg == "--min-length" || arg.starts_with("--min-length=")) {
      std::string_view value;
      if (arg == "--min-length") {
        if (i + 1 == argc) return UsageError("option '--min-length' needs a number");
        value = argv[++i];
      } else {
        value = arg.substr(13);
      }
      options.minLength = ParseMinLength(value);
      if (!options.minLength) return UsageError("invalid minimum length '" + std::string(value) + "'");
    } else if (arg == "-r" || arg == "--recursive") {
      options.recursive = true;
    } else if (arg == "-j" || arg == "--jobs" || arg.starts_with("-j") || arg.starts_with("--jobs=")) {
      std::string_view value;
      if (arg == "-j" || arg == "--jobs") {
        if (i + 1 == argc) return UsageError("option '" + std::string(arg) + "' needs a number");
        value = argv[++i];
      } else {
        value = arg.substr(arg.starts_with("-j") ? 2 : 7);
      }
      const std::optional<unsigned> jobs = ParseJobs(value);
      if (!jobs) return UsageError("invalid number of jobs '" + std::string(value) + "'");
      options.jobs = *jobs;
    } else {
      return UsageError("unknown option '" + std::string(arg) + "'");
    }
  }
  const bool withRules = !options.yara.empty() || options.yaraCompiled;
  if (withRules && (options.strings || options.disassemble || options.compare || options.fields || options.at ||
                    options.find || options.extract || options.identify))
    return UsageError("--yara cannot be used with --strings, --disassemble, --compare, --fields, --at, --find-*, --extract or --identify");
  if (!options.yara.empty() && options.yaraCompiled)
    return UsageError("--yara and --yara-compiled cannot be used together");
  if (!withRules && (options.yaraTimeout || !options.yaraDefines.empty() || options.matchesOnly))
    return UsageError("--yara-timeout, --yara-define and --matches-only need --yara or --yara-compiled");
  // "-" is standard input, read whole into memory: once, and by the modes that analyse a file.
  const auto standardInputs = std::count(options.operands.begin(), options.operands.end(), "-");
  if (standardInputs > 1) return UsageError("- (standard input) can be named only once");
  if (standardInputs == 1 &&
      (options.strings || options.disassemble || options.compare || options.find || options.extract || options.identify))
    return UsageError("- (standard input) is read by the report, --json, --fields and --at alone");
  if (options.identify) return Identify(options);
  if (options.extract) return Extract(options);
  if (options.output) return UsageError("-o needs --extract");
  if (options.find) return Find(options);
  if (options.ignoreCase) return UsageError("--ignore-case needs --find-text or --find-utf16");
  if (options.strings) return Strings(options);
  if (options.minLength) return UsageError("--min-length needs --strings");
  if (options.disassemble) return Disassemble(options);
  if (options.count) return UsageError("--count needs --disassemble");
  if (options.compare) return Compare(options);
  if (options.ignoreBuildNoise || options.only || options.allRuns)
    return UsageError("--ignore-build-noise, --only and --all-runs need --compare");
  if (options.operands.empty()) return UsageError("no FILE given");
  const bool trustChecked = !options.trust.caFile.empty() || !options.trust.caPath.empty();
  if (!trustChecked && (!options.trust.crlFile.empty() || options.trustTime))
    return UsageError("--crl-file and --trust-time need --ca-file or --ca-path");
  if (options.trustTime) {
    options.trust.time = ParseTrustTime(*options.trustTime);
    if (!options.trust.time) return UsageError("invalid --trust-time '" + *options.trustTime + "' (YYYY-MM-DDTHH:MM:SSZ)");
  }
  std::shared_ptr<const TrustStore> trust;
  if (trustChecked) {
    try {
      trust = TrustStore::Load(options.trust);
    } catch (const TrustSourceError& error) {
      WriteFully(STDERR_FILENO, std::string("vantrel-report: ") + error.what() + "\n");
      return error.status();
    }
  }
  std::shared_ptr<const CatalogSet> catalogs;
  if (!options.catalogs.empty()) {
    try {
      catalogs = CatalogSet::Load(options.catalogs, trust.get());
    } catch (const CatalogError& error) {
      WriteFully(STDERR_FILENO, std::string("vantrel-report: ") + error.what() + "\n");
      return kExitReadError;
    }
  }

  std::optional<rules::RuleSet> rules;
  if (withRules) {
    int rulesStatus = kExitOk;
    rules = LoadRules(options, rulesStatus);
    if (!rules) return rulesStatus;
  }
  const std::vector<FileEntry> files = ListFiles(options.operands, options.recursive);
  if (options.fields && options.at) return UsageError("--fields and --at cannot be used together");
  if (options.relocationList && !options.allBlocks && !options.json)
    return UsageError("--relocations needs --all or --json");
  if (options.metadataLists && !options.allBlocks && !options.json) return UsageError("--metadata needs --all or --json");
  if (options.symbolList && !options.allBlocks && !options.json) return UsageError("--symbols needs --all or --json");
  const bool listsFields = options.fields || options.at.has_value();
  const unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  const Settings settings{.json = options.json,
                          .fields = options.fields,
                          .at = options.at,
                          .nameFiles = options.recursive || options.operands.size() > 1,
                          .colored = !options.json && !listsFields && UseColor(options.color),
                          .escapedReport = !options.json && ShownByTerminal(options.color, STDOUT_FILENO),
                          .escapedErrors = ShownByTerminal(options.color, STDERR_FILENO),
                          .capacity = options.noLimit ? 0 : kReportCapacity,
                          .allBlocks = options.allBlocks,
                          .relocationList = options.relocationList,
                          .metadataLists = options.metadataLists,
                          .symbolList = options.symbolList,
                          .wholeFile = !options.noWholeFile,
                          .filesInParallel = jobs > 1 && files.size() > 1,
                          .progress = options.recursive && ::isatty(STDERR_FILENO) == 1 &&
                                      ::isatty(STDOUT_FILENO) != 1,
                          .rules = rules ? &*rules : nullptr,
                          .rulesTimeout = options.yaraTimeout.value_or(rules::kDefaultScanTimeout),
                          .matchesOnly = options.matchesOnly,
                          .trust = trust.get(),
                          .catalogs = catalogs.get()};

  OutputWriter out(STDOUT_FILENO);
  int status = kExitOk;
  if (!files.empty()) {
    ProgressLine errors(STDERR_FILENO, files.size(), settings.progress);
    OrderedOutput output(out, errors, files.size());
    status = ReportFiles(files, settings, jobs, output, errors);
  }
  if (out.pipeClosed()) return kExitOk;
  try {
    out.flush();
  } catch (const OutputClosed&) {
  }
  if (out.pipeClosed()) return kExitOk;
  if (!out.failure().empty()) {
    WriteFully(STDERR_FILENO, "vantrel-report: write error: " + out.failure() + "\n");
    return kExitAnalysisError;
  }
  return status;
}

}  // namespace vantrel::cli
