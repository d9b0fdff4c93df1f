// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel::rules {

// Rules that cannot be had: a source with errors, a file that cannot be read, compiled rules that
// libyara cannot load. messages holds one line per error ("RULES:LINE: message").
class RulesError : public std::runtime_error {
 public:
  enum class Kind { Invalid, Unreadable };
  RulesError(Kind kind, std::vector<std::string> messages);
  Kind kind() const { return kind_; }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  Kind kind_;
  std::vector<std::string> messages_;
};

// An external variable, NAME=VALUE: an integer (decimal or 0x...), true or false, a number with a
// point, or else a string; text: a string whatever it looks like.
struct RuleDefine {
  std::string name;
  std::string value;
  bool text = false;
};

// One string's match, with its place in the file once the analysis has placed it.
struct StringMatch {
  std::string identifier;  // as spelled in the rule: "$a"
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string data;  // the first bytes matched, at most kMatchDataBytes, as they are
  bool hasField = false;
  std::string field;                // the innermost field covering the first byte
  std::vector<std::string> fields;  // the fields the match spans, when more than one
  bool hasSection = false;
  std::string section;
  std::uint32_t rva = 0;
};

inline constexpr std::size_t kMatchDataBytes = 32;
inline constexpr std::size_t kMaxSpannedFields = 16;

struct MetaEntry {
  enum class Kind { Integer, String, Boolean } kind = Kind::String;
  std::string key;
  std::int64_t number = 0;
  std::string text;
};

struct RuleMatch {
  std::string rule;
  std::string ns;
  std::vector<std::string> tags;
  std::vector<MetaEntry> meta;
  std::vector<StringMatch> strings;
};

struct ScanError {
  std::string rule;  // empty when no one rule is to blame (the whole scan timed out)
  std::string message;
};

// What the rules found in one file.
struct ScanResult {
  std::vector<RuleMatch> matches;
  std::vector<ScanError> errors;
  std::vector<std::string> console;  // the lines the rules printed, as they are
};

struct CompileWarnings {
  std::vector<std::string> lines;  // "RULES:LINE: message"
};

// Compiled rules, shared by every thread that scans with them. Loaded with libyara at first use.
class RuleSet {
 public:
  // Compiles the sources: each path a .yar/.yara file or a folder of them (recursively, in the
  // byte order of their paths), each file in its own namespace named by its path relative to the
  // folder (a file given by name: its file name). Throws RulesError, or MissingLibrary.
  static RuleSet Compile(const std::vector<std::string>& paths, const std::vector<RuleDefine>& defines,
                         CompileWarnings* warnings = nullptr);
  // Rules compiled by yarac, loaded only when the user asks for them by name.
  static RuleSet LoadCompiled(const std::string& path, const std::vector<RuleDefine>& defines);
  // Rules saved by Save in this run, handed to another process.
  static RuleSet FromSaved(std::span<const std::uint8_t> saved);
  std::vector<std::uint8_t> Save() const;

  // Runs the rules over the bytes. Never throws for what the bytes hold; a timeout or a libyara
  // limit is an error of the result.
  ScanResult Scan(std::span<const std::uint8_t> bytes, int timeoutSeconds) const;

  std::size_t ruleCount() const;

 private:
  struct Compiled;
  explicit RuleSet(std::shared_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<Compiled> compiled_;
};

inline constexpr int kDefaultScanTimeout = 60;

}  // namespace vantrel::rules
