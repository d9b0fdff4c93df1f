// SPDX-License-Identifier: Apache-2.0
// Rules run over a file's bytes, and what libyara reports of them gathered into a ScanResult.
#include <algorithm>
#include <cstring>
#include <string>

#include "rule_set.h"
#include "yara_api.h"

namespace vantrel::rules {
namespace {

struct ScanState {
  std::span<const std::uint8_t> bytes;
  ScanResult result;
  bool failed = false;  // the matches could not be kept
};

// The first bytes of a match, at most kMatchDataBytes, from the file itself.
std::string FromBytes(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t length) {
  if (offset >= bytes.size()) return {};
  length = std::min<std::uint64_t>({length, bytes.size() - offset, kMatchDataBytes});
  return std::string(reinterpret_cast<const char*>(bytes.data() + offset), static_cast<std::size_t>(length));
}

void AddMatch(YR_SCAN_CONTEXT* context, const YR_RULE* rule, ScanState& state) {
  RuleMatch match;
  match.rule = rule->identifier;
  match.ns = rule->ns->name;
  const char* tag = nullptr;
  yr_rule_tags_foreach(rule, tag) match.tags.emplace_back(tag);
  const YR_META* meta = nullptr;
  yr_rule_metas_foreach(rule, meta) {
    MetaEntry entry;
    entry.key = meta->identifier;
    if (meta->type == META_TYPE_INTEGER) {
      entry.kind = MetaEntry::Kind::Integer;
      entry.number = meta->integer;
    } else if (meta->type == META_TYPE_BOOLEAN) {
      entry.kind = MetaEntry::Kind::Boolean;
      entry.number = meta->integer;
    } else {
      entry.text = meta->string != nullptr ? meta->string : "";
    }
    match.meta.push_back(std::move(entry));
  }
  const YR_STRING* string = nullptr;
  yr_rule_strings_foreach(rule, string) {
    // libyara's allocator leaves its matches unaligned: each is copied out before it is read.
    for (const YR_MATCH* next = context->matches[string->idx].head; next != nullptr;) {
      YR_MATCH each;
      std::memcpy(&each, next, sizeof each);
      next = each.next;
      if (each.is_private) continue;
      StringMatch found;
      found.identifier = string->identifier;
      found.offset = static_cast<std::uint64_t>(each.base + each.offset);
      found.length = static_cast<std::uint64_t>(std::max(each.match_length, 0));
      found.data = FromBytes(state.bytes, found.offset, found.length);
      match.strings.push_back(std::move(found));
    }
  }
  state.result.matches.push_back(std::move(match));
}

// Called from libyara's C code, which no exception may cross: a failure (memory) ends the scan.
int OnScanMessage(YR_SCAN_CONTEXT* context, int message, void* data, void* user) noexcept try {
  auto& state = *static_cast<ScanState*>(user);
  switch (message) {
    case CALLBACK_MSG_RULE_MATCHING: AddMatch(context, static_cast<const YR_RULE*>(data), state); break;
    case CALLBACK_MSG_CONSOLE_LOG: state.result.console.emplace_back(static_cast<const char*>(data)); break;
    case CALLBACK_MSG_TOO_MANY_MATCHES: {
      const auto* string = static_cast<const YR_STRING*>(data);
      const YR_RULE* rule = &context->rules->rules_table[string->rule_idx];
      state.result.errors.push_back({rule->identifier, std::string("string ") + string->identifier +
                                                           " has more matches than libyara keeps; the rest are left out"});
      break;
    }
    default: break;
  }
  return CALLBACK_CONTINUE;
} catch (...) {
  static_cast<ScanState*>(user)->failed = true;
  return CALLBACK_ERROR;
}

std::string ScanErrorText(int error, int timeoutSeconds) {
  switch (error) {
    case ERROR_SCAN_TIMEOUT:
      return "the rules did not finish within " + std::to_string(timeoutSeconds) +
             (timeoutSeconds == 1 ? " second" : " seconds");
    case ERROR_INSUFFICIENT_MEMORY: return "not enough memory for the rules";
    case ERROR_TOO_MANY_SCAN_THREADS: return "too many threads scan with the rules at once";
    default: return "the rules' scan failed (libyara error " + std::to_string(error) + ")";
  }
}

}  // namespace

ScanResult RuleSet::Scan(std::span<const std::uint8_t> bytes, int timeoutSeconds) const {
  const YaraApi& api = Api();
  ScanState state{bytes, {}};
  YR_SCANNER* scanner = nullptr;
  int error = api.scannerCreate(compiled_->rules, &scanner);
  if (error != ERROR_SUCCESS) {
    state.result.errors.push_back({{}, ScanErrorText(error, timeoutSeconds)});
    return std::move(state.result);
  }
  api.scannerSetCallback(scanner, OnScanMessage, &state);
  api.scannerSetTimeout(scanner, timeoutSeconds);
  // libyara reads no byte of an empty buffer, but wants a pointer all the same.
  static const std::uint8_t kNothing = 0;
  error = api.scannerScanMem(scanner, bytes.empty() ? &kNothing : bytes.data(), bytes.size());
  api.scannerDestroy(scanner);
  if (state.failed) {
    state.result.errors.push_back({{}, "not enough memory to keep the rules' matches"});
  } else if (error != ERROR_SUCCESS) {
    state.result.errors.push_back({{}, ScanErrorText(error, timeoutSeconds)});
  }
  return std::move(state.result);
}

}  // namespace vantrel::rules
