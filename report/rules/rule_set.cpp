// SPDX-License-Identifier: Apache-2.0
#include "rule_set.h"

#include <fcntl.h>
#include <unistd.h>
#include <yara.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "shared_library.h"

namespace vantrel::rules {
namespace {

SharedLibrary& Yara() {
  static SharedLibrary library("libyara.so.9", "libyara9");
  return library;
}

// libyara's functions, resolved once; its global state initialised once for the process.
struct YaraApi {
  decltype(yr_initialize)* initialize;
  decltype(yr_compiler_create)* compilerCreate;
  decltype(yr_compiler_destroy)* compilerDestroy;
  decltype(yr_compiler_set_callback)* compilerSetCallback;
  decltype(yr_compiler_add_fd)* compilerAddFd;
  decltype(yr_compiler_define_integer_variable)* compilerDefineInteger;
  decltype(yr_compiler_define_boolean_variable)* compilerDefineBoolean;
  decltype(yr_compiler_define_float_variable)* compilerDefineFloat;
  decltype(yr_compiler_define_string_variable)* compilerDefineString;
  decltype(yr_compiler_get_rules)* compilerGetRules;
  decltype(yr_rules_load)* rulesLoad;
  decltype(yr_rules_load_stream)* rulesLoadStream;
  decltype(yr_rules_save_stream)* rulesSaveStream;
  decltype(yr_rules_destroy)* rulesDestroy;
  decltype(yr_rules_get_stats)* rulesGetStats;
  decltype(yr_rules_define_integer_variable)* rulesDefineInteger;
  decltype(yr_rules_define_boolean_variable)* rulesDefineBoolean;
  decltype(yr_rules_define_float_variable)* rulesDefineFloat;
  decltype(yr_rules_define_string_variable)* rulesDefineString;
  decltype(yr_scanner_create)* scannerCreate;
  decltype(yr_scanner_destroy)* scannerDestroy;
  decltype(yr_scanner_set_callback)* scannerSetCallback;
  decltype(yr_scanner_set_timeout)* scannerSetTimeout;
  decltype(yr_scanner_scan_mem)* scannerScanMem;
};

const YaraApi& Api() {
  static const YaraApi api = [] {
    SharedLibrary& lib = Yara();
    YaraApi a{
        lib.Function<decltype(yr_initialize)>("yr_initialize"),
        lib.Function<decltype(yr_compiler_create)>("yr_compiler_create"),
        lib.Function<decltype(yr_compiler_destroy)>("yr_compiler_destroy"),
        lib.Function<decltype(yr_compiler_set_callback)>("yr_compiler_set_callback"),
        lib.Function<decltype(yr_compiler_add_fd)>("yr_compiler_add_fd"),
        lib.Function<decltype(yr_compiler_define_integer_variable)>("yr_compiler_define_integer_variable"),
        lib.Function<decltype(yr_compiler_define_boolean_variable)>("yr_compiler_define_boolean_variable"),
        lib.Function<decltype(yr_compiler_define_float_variable)>("yr_compiler_define_float_variable"),
        lib.Function<decltype(yr_compiler_define_string_variable)>("yr_compiler_define_string_variable"),
        lib.Function<decltype(yr_compiler_get_rules)>("yr_compiler_get_rules"),
        lib.Function<decltype(yr_rules_load)>("yr_rules_load"),
        lib.Function<decltype(yr_rules_load_stream)>("yr_rules_load_stream"),
        lib.Function<decltype(yr_rules_save_stream)>("yr_rules_save_stream"),
        lib.Function<decltype(yr_rules_destroy)>("yr_rules_destroy"),
        lib.Function<decltype(yr_rules_get_stats)>("yr_rules_get_stats"),
        lib.Function<decltype(yr_rules_define_integer_variable)>("yr_rules_define_integer_variable"),
        lib.Function<decltype(yr_rules_define_boolean_variable)>("yr_rules_define_boolean_variable"),
        lib.Function<decltype(yr_rules_define_float_variable)>("yr_rules_define_float_variable"),
        lib.Function<decltype(yr_rules_define_string_variable)>("yr_rules_define_string_variable"),
        lib.Function<decltype(yr_scanner_create)>("yr_scanner_create"),
        lib.Function<decltype(yr_scanner_destroy)>("yr_scanner_destroy"),
        lib.Function<decltype(yr_scanner_set_callback)>("yr_scanner_set_callback"),
        lib.Function<decltype(yr_scanner_set_timeout)>("yr_scanner_set_timeout"),
        lib.Function<decltype(yr_scanner_scan_mem)>("yr_scanner_scan_mem"),
    };
    // Left initialised until the process ends: its modules are shared by every rule set.
    if (a.initialize() != ERROR_SUCCESS) throw MissingLibrary("libyara could not be initialised");
    return a;
  }();
  return api;
}

struct Compiler {
  YR_COMPILER* handle = nullptr;
  explicit Compiler(const YaraApi& api) : api_(api) {
    if (api.compilerCreate(&handle) != ERROR_SUCCESS) throw std::bad_alloc();
  }
  ~Compiler() { api_.compilerDestroy(handle); }
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

 private:
  const YaraApi& api_;
};

struct Diagnostics {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

void OnCompilerMessage(int level, const char* file, int line, const YR_RULE*, const char* message, void* user) {
  auto& diagnostics = *static_cast<Diagnostics*>(user);
  std::string text = file != nullptr ? file : "(rules)";
  text.append(":").append(std::to_string(line)).append(": ").append(message != nullptr ? message : "");
  (level == YARA_ERROR_LEVEL_WARNING ? diagnostics.warnings : diagnostics.errors).push_back(std::move(text));
}

// A source to compile: its path, as shown in messages, and its namespace.
struct Source {
  std::string path;
  std::string ns;
};

bool IsRulesFileName(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".yar" || extension == ".yara";
}

std::string ReasonOf(int error) { return std::generic_category().message(error); }

void ListSources(const std::string& path, std::vector<Source>& sources) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) throw RulesError(RulesError::Kind::Unreadable, {path + ": " + error.message()});
  if (!fs::is_directory(status)) {
    sources.push_back({path, fs::path(path).filename().string()});
    return;
  }
  std::vector<Source> found;
  fs::recursive_directory_iterator walk(path, error), end;
  for (; !error && walk != end; walk.increment(error)) {
    if (!IsRulesFileName(walk->path())) continue;
    std::error_code kindError;
    if (!walk->is_regular_file(kindError)) continue;
    found.push_back({walk->path().string(), walk->path().lexically_relative(path).string()});
  }
  if (error) throw RulesError(RulesError::Kind::Unreadable, {path + ": " + error.message()});
  if (found.empty()) throw RulesError(RulesError::Kind::Invalid, {path + ": no .yar or .yara file in the folder"});
  std::sort(found.begin(), found.end(), [](const Source& a, const Source& b) { return a.path < b.path; });
  sources.insert(sources.end(), found.begin(), found.end());
}

// The value's type, as yara's own -d reads it.
enum class DefineKind { Integer, Boolean, Float, String };

DefineKind KindOf(const std::string& value, std::int64_t& integer, double& number) {
  if (value == "true" || value == "false") return DefineKind::Boolean;
  const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
  const char* begin = value.data() + (hex ? 2 : 0);
  const char* end = value.data() + value.size();
  if (begin != end) {
    const auto [stop, error] = std::from_chars(begin, end, integer, hex ? 16 : 10);
    if (error == std::errc() && stop == end) return DefineKind::Integer;
  }
  if (value.find('.') != std::string::npos) {
    char* stop = nullptr;
    number = std::strtod(value.c_str(), &stop);
    if (stop != nullptr && *stop == '\0' && !value.empty()) return DefineKind::Float;
  }
  return DefineKind::String;
}

template <typename Target, typename DefineInteger, typename DefineBoolean, typename DefineFloat, typename DefineString>
void Define(Target* target, const std::vector<RuleDefine>& defines, DefineInteger defineInteger,
            DefineBoolean defineBoolean, DefineFloat defineFloat, DefineString defineString) {
  std::vector<std::string> errors;
  for (const RuleDefine& each : defines) {
    std::int64_t integer = 0;
    double number = 0;
    int result = ERROR_SUCCESS;
    switch (each.text ? DefineKind::String : KindOf(each.value, integer, number)) {
      case DefineKind::Integer: result = defineInteger(target, each.name.c_str(), integer); break;
      case DefineKind::Boolean: result = defineBoolean(target, each.name.c_str(), each.value == "true"); break;
      case DefineKind::Float: result = defineFloat(target, each.name.c_str(), number); break;
      case DefineKind::String: result = defineString(target, each.name.c_str(), each.value.c_str()); break;
    }
    if (result != ERROR_SUCCESS)
      errors.push_back("--yara-define " + each.name + ": cannot be defined (libyara error " + std::to_string(result) + ")");
  }
  if (!errors.empty()) throw RulesError(RulesError::Kind::Invalid, std::move(errors));
}

// Adds one source; returns false when it has errors. Its descriptor is closed here.
bool AddSource(const YaraApi& api, YR_COMPILER* compiler, const Source& source, Diagnostics& diagnostics) {
  const int descriptor = ::open(source.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    throw RulesError(RulesError::Kind::Unreadable, {source.path + ": " + ReasonOf(errno)});
  const std::size_t before = diagnostics.errors.size();
  const int errors = api.compilerAddFd(compiler, descriptor, source.ns.c_str(), source.path.c_str());
  ::close(descriptor);
  if (errors > 0 && diagnostics.errors.size() == before) diagnostics.errors.push_back(source.path + ":0: cannot be compiled");
  return errors == 0;
}

std::string LoadError(const std::string& path, int error) {
  switch (error) {
    case ERROR_UNSUPPORTED_FILE_VERSION:
      return path + ": compiled rules of another libyara version (this one is " YR_VERSION ")";
    case ERROR_INVALID_FILE:
    case ERROR_CORRUPT_FILE:
      return path + ": not rules compiled by libyara " YR_VERSION;
    case ERROR_INSUFFICIENT_MEMORY: return path + ": not enough memory to load the compiled rules";
    default: return path + ": compiled rules that libyara cannot load (error " + std::to_string(error) + ")";
  }
}

struct ScanState {
  std::span<const std::uint8_t> bytes;
  ScanResult result;
};

// The text of a file's bytes as the rules hand them, without a trailing NUL.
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

int OnScanMessage(YR_SCAN_CONTEXT* context, int message, void* data, void* user) {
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

RulesError::RulesError(Kind kind, std::vector<std::string> messages)
    : std::runtime_error(messages.empty() ? std::string("rules error") : messages.front()),
      kind_(kind),
      messages_(std::move(messages)) {}

struct RuleSet::Compiled {
  YR_RULES* rules = nullptr;
  ~Compiled() {
    if (rules != nullptr) Api().rulesDestroy(rules);
  }
};

RuleSet RuleSet::Compile(const std::vector<std::string>& paths, const std::vector<RuleDefine>& defines,
                         CompileWarnings* warnings) {
  std::vector<Source> sources;
  for (const std::string& path : paths) ListSources(path, sources);
  const YaraApi& api = Api();
  Diagnostics diagnostics;
  Compiler compiler(api);
  api.compilerSetCallback(compiler.handle, OnCompilerMessage, &diagnostics);
  Define(compiler.handle, defines, api.compilerDefineInteger, api.compilerDefineBoolean, api.compilerDefineFloat,
         api.compilerDefineString);
  std::size_t next = 0;
  for (; next < sources.size(); ++next) {
    if (!AddSource(api, compiler.handle, sources[next], diagnostics)) break;
  }
  // libyara takes nothing more once a source failed: the rest are checked each on its own, so that
  // every file's errors are told at once.
  for (++next; next < sources.size(); ++next) {
    Compiler alone(api);
    api.compilerSetCallback(alone.handle, OnCompilerMessage, &diagnostics);
    Define(alone.handle, defines, api.compilerDefineInteger, api.compilerDefineBoolean, api.compilerDefineFloat,
           api.compilerDefineString);
    AddSource(api, alone.handle, sources[next], diagnostics);
  }
  if (warnings != nullptr) warnings->lines = diagnostics.warnings;
  if (!diagnostics.errors.empty()) throw RulesError(RulesError::Kind::Invalid, std::move(diagnostics.errors));
  auto compiled = std::make_shared<Compiled>();
  if (api.compilerGetRules(compiler.handle, &compiled->rules) != ERROR_SUCCESS)
    throw RulesError(RulesError::Kind::Invalid, {"the rules cannot be compiled: not enough memory"});
  return RuleSet(std::move(compiled));
}

RuleSet RuleSet::LoadCompiled(const std::string& path, const std::vector<RuleDefine>& defines) {
  const YaraApi& api = Api();
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw RulesError(RulesError::Kind::Unreadable, {path + ": " + ReasonOf(errno)});
  ::close(descriptor);
  auto compiled = std::make_shared<Compiled>();
  const int error = api.rulesLoad(path.c_str(), &compiled->rules);
  if (error != ERROR_SUCCESS) {
    compiled->rules = nullptr;
    throw RulesError(RulesError::Kind::Invalid, {LoadError(path, error)});
  }
  Define(compiled->rules, defines, api.rulesDefineInteger, api.rulesDefineBoolean, api.rulesDefineFloat,
         api.rulesDefineString);
  return RuleSet(std::move(compiled));
}

RuleSet RuleSet::FromSaved(std::span<const std::uint8_t> saved) {
  const YaraApi& api = Api();
  struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
  } reader{saved};
  YR_STREAM stream{};
  stream.user_data = &reader;
  stream.read = [](void* ptr, size_t size, size_t count, void* user) -> size_t {
    auto& r = *static_cast<Reader*>(user);
    if (size == 0) return 0;
    const std::size_t whole = std::min(count, (r.bytes.size() - r.at) / size);
    std::memcpy(ptr, r.bytes.data() + r.at, whole * size);
    r.at += whole * size;
    return whole;
  };
  auto compiled = std::make_shared<Compiled>();
  const int error = api.rulesLoadStream(&stream, &compiled->rules);
  if (error != ERROR_SUCCESS) {
    compiled->rules = nullptr;
    throw RulesError(RulesError::Kind::Invalid, {LoadError("saved rules", error)});
  }
  return RuleSet(std::move(compiled));
}

std::vector<std::uint8_t> RuleSet::Save() const {
  std::vector<std::uint8_t> saved;
  YR_STREAM stream{};
  stream.user_data = &saved;
  stream.write = [](const void* ptr, size_t size, size_t count, void* user) -> size_t {
    auto& out = *static_cast<std::vector<std::uint8_t>*>(user);
    const auto* bytes = static_cast<const std::uint8_t*>(ptr);
    out.insert(out.end(), bytes, bytes + size * count);
    return count;
  };
  const int error = Api().rulesSaveStream(compiled_->rules, &stream);
  if (error != ERROR_SUCCESS) throw std::runtime_error("the rules cannot be saved (libyara error " + std::to_string(error) + ")");
  return saved;
}

std::size_t RuleSet::ruleCount() const {
  YR_RULES_STATS stats{};
  if (Api().rulesGetStats(compiled_->rules, &stats) != ERROR_SUCCESS) return 0;
  return stats.num_rules;
}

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
  if (error != ERROR_SUCCESS) state.result.errors.push_back({{}, ScanErrorText(error, timeoutSeconds)});
  return std::move(state.result);
}

}  // namespace vantrel::rules
