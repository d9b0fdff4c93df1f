// SPDX-License-Identifier: Apache-2.0
#include "rule_set.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "shared_library.h"
#include "yara_api.h"

namespace vantrel::rules {
namespace {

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

// Called from libyara's C code, which no exception may cross.
void OnCompilerMessage(int level, const char* file, int line, const YR_RULE*, const char* message,
                       void* user) noexcept try {
  auto& diagnostics = *static_cast<Diagnostics*>(user);
  std::string text = file != nullptr ? file : "(rules)";
  text.append(":").append(std::to_string(line)).append(": ").append(message != nullptr ? message : "");
  (level == YARA_ERROR_LEVEL_WARNING ? diagnostics.warnings : diagnostics.errors).push_back(std::move(text));
} catch (...) {
  // Without memory for the message, the error still counts: AddSource tells the file failed.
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

}  // namespace

RulesError::RulesError(Kind kind, std::vector<std::string> messages)
    : std::runtime_error(messages.empty() ? std::string("rules error") : messages.front()),
      kind_(kind),
      messages_(std::move(messages)) {}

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
  stream.write = [](const void* ptr, size_t size, size_t count, void* user) noexcept -> size_t {
    try {
      auto& out = *static_cast<std::vector<std::uint8_t>*>(user);
      const auto* bytes = static_cast<const std::uint8_t*>(ptr);
      out.insert(out.end(), bytes, bytes + size * count);
      return count;
    } catch (...) {
      return 0;  // libyara then fails the save
    }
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

}  // namespace vantrel::rules
