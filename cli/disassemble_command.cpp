// SPDX-License-Identifier: Apache-2.0
#include "disassemble_command.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "code_names.h"
#include "command_output.h"
#include "disassembly.h"
#include "examined_file.h"
#include "json_writer.h"
#include "report_command.h"
#include "text_encoding.h"

namespace vantrel::cli {
namespace {

// Instructions decoded and written at a time, so that a large count costs no more memory.
constexpr std::uint64_t kBatch = 4096;

void AppendHexBytes(const std::vector<std::uint8_t>& bytes, const char* separator, std::string& out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    if (i != 0) out.append(separator);
    out.append(pair);
  }
}

// The fixed layout: the VA in 8 hex digits (16 for a PE32+ image), two spaces, the bytes as
// hex pairs in a column as wide as the machine's longest instruction, two spaces, the mnemonic,
// a space and the operands.
// A name after the operands: "  ; KERNEL32.dll!ExitProcess".
void AppendTextLine(const Instruction& instruction, const Disassembly& code, const std::string& name, bool escaped,
                    std::string& out) {
  char address[24];
  std::snprintf(address, sizeof address, "%0*llx  ", code.wideAddresses() ? 16 : 8,
                static_cast<unsigned long long>(instruction.va));
  out.append(address);
  const std::size_t start = out.size();
  AppendHexBytes(instruction.bytes, " ", out);
  const std::size_t width = 3 * code.maxInstructionSize() - 1;
  if (out.size() - start < width) out.append(width - (out.size() - start), ' ');
  out.append("  ").append(instruction.mnemonic);
  if (!instruction.operands.empty()) out.append(" ").append(instruction.operands);
  if (!name.empty()) {
    out.append("  ; ");
    if (escaped) {
      AppendEscapedForTerminal(name, out);
    } else {
      out.append(name);
    }
  }
  out.push_back('\n');
}

void AppendJsonLine(const Instruction& instruction, const std::string& name, std::string& out) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  std::string bytes;
  AppendHexBytes(instruction.bytes, "", bytes);
  writer.StartObject();
  writer.Key("address");
  writer.Uint64(instruction.va);
  writer.Key("bytes");
  writer.String(bytes.data(), static_cast<rapidjson::SizeType>(bytes.size()));
  writer.Key("mnemonic");
  writer.String(instruction.mnemonic.data(), static_cast<rapidjson::SizeType>(instruction.mnemonic.size()));
  writer.Key("operands");
  writer.String(instruction.operands.data(), static_cast<rapidjson::SizeType>(instruction.operands.size()));
  if (!name.empty()) {
    std::string utf8;
    AppendAsUtf8(name, utf8);
    writer.Key("target_name");
    writer.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
  }
  writer.EndObject();
  out.append(buffer.GetString(), buffer.GetSize()).push_back('\n');
}

int Fail(const DisassembleSettings& settings, std::string_view message, int status) {
  std::string failure;
  WriteAll(STDERR_FILENO, ErrorLine(settings.path, message, settings.escapedErrors), failure);
  return status;
}

}  // namespace

int RunDisassembleCommand(const DisassembleSettings& settings) {
  std::string reason;
  const std::optional<ExaminedFile> file = ExaminedFile::Open(settings.path, &reason);
  if (!file) return Fail(settings, "Read File Error: " + reason, kExitReadError);
  Disassembly code(file->bytes());
  if (!(settings.rva ? code.Start(*settings.rva) : code.StartAtEntryPoint()))
    return Fail(settings, code.error(), kExitAnalysisError);
  const CodeNames names = CodeNames::Read(settings.path, file->bytes(), code.map());
  std::string text;
  std::string failure;
  for (std::uint64_t left = settings.count; left != 0 && !code.atEnd();) {
    const std::vector<Instruction> batch = code.Next(static_cast<std::size_t>(std::min(left, kBatch)));
    left -= batch.size();
    text.clear();
    for (const Instruction& instruction : batch) {
      const std::string name = names.NameOf(instruction);
      if (settings.json) {
        AppendJsonLine(instruction, name, text);
      } else {
        AppendTextLine(instruction, code, name, settings.escapedReport, text);
      }
    }
    if (!WriteAll(STDOUT_FILENO, text, failure)) {
      if (failure.empty()) return kExitOk;  // a closed pipe: the reader has what it wanted
      return Fail(settings, "write error: " + failure, kExitAnalysisError);
    }
  }
  // A file cut while it was read: what was written came before the cut.
  if (!code.error().empty()) return Fail(settings, code.error(), kExitAnalysisError);
  return kExitOk;
}

}  // namespace vantrel::cli
