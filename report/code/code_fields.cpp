// SPDX-License-Identifier: Apache-2.0
#include "code_fields.h"

#include <string_view>

#include "bus_guard.h"
#include "byte_view.h"

namespace vantrel {
namespace {

enum class Holds { Rva, Va, PointerVa };

struct CodeFieldKind {
  const char* prefix;  // the path starts with it ...
  const char* suffix;  // ... and ends with it
  Holds holds;
};

// Whole names are prefix + suffix with an empty middle; array items fill the middle.
constexpr CodeFieldKind kCodeFields[] = {
    {"optional_header.entry_point_raw", "", Holds::Rva},
    {"export_details[", "].rva", Holds::Rva},
    {"tls.callbacks[", "].va", Holds::Va},
    {"load_config.guard_rf_failure_routine", "", Holds::Va},
    {"load_config.guard_cf_check_function_pointer", "", Holds::PointerVa},
    {"load_config.guard_cf_dispatch_function_pointer", "", Holds::PointerVa},
    {"load_config.guard_rf_failure_routine_function_pointer", "", Holds::PointerVa},
    {"load_config.guard_rf_verify_stack_pointer_function_pointer", "", Holds::PointerVa},
    {"load_config.guard_xfg_check_function_pointer", "", Holds::PointerVa},
    {"load_config.guard_xfg_dispatch_function_pointer", "", Holds::PointerVa},
    {"load_config.guard_xfg_table_dispatch_function_pointer", "", Holds::PointerVa},
    {"load_config.guard_memcpy_function_pointer", "", Holds::PointerVa},
};

const CodeFieldKind* KindOf(std::string_view path) {
  for (const CodeFieldKind& kind : kCodeFields) {
    const std::string_view prefix = kind.prefix;
    const std::string_view suffix = kind.suffix;
    if (path.size() < prefix.size() + suffix.size() || !path.starts_with(prefix) || !path.ends_with(suffix)) continue;
    const std::string_view middle = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    const bool item = !suffix.empty();
    if (item ? !middle.empty() && middle.find_first_not_of("0123456789") == std::string_view::npos : middle.empty())
      return &kind;
  }
  return nullptr;
}

// The RVA a value names, when its bytes lie in a section's raw data in the file.
std::optional<std::uint32_t> InSectionData(const AddressMap& map, std::optional<std::uint32_t> rva) {
  if (!rva || *rva == 0) return std::nullopt;
  const AddressMap::Translated place = map.RvaToOffset(*rva);
  if (place.status != AddressMap::RvaStatus::InFile || place.section == nullptr) return std::nullopt;
  return rva;
}

std::optional<std::uint32_t> TargetOf(const CodeFieldKind& kind, Place place, const ByteView& view,
                                      const AddressMap& map) {
  if (!place.known() || (place.size != 4 && place.size != 8) || !view.contains(place.offset, place.size))
    return std::nullopt;
  const std::uint64_t value = view.uint(place.offset, static_cast<unsigned>(place.size));
  switch (kind.holds) {
    case Holds::Rva:
      return InSectionData(map, value <= 0xFFFFFFFFu ? std::optional<std::uint32_t>(value) : std::nullopt);
    case Holds::Va:
      return InSectionData(map, map.VaToRva(value));
    case Holds::PointerVa: {
      // The pointer is as wide as the field that holds its address.
      const std::optional<std::uint32_t> slot = InSectionData(map, map.VaToRva(value));
      if (!slot) return std::nullopt;
      const std::uint64_t offset = map.RvaToOffset(*slot).offset;
      if (!view.contains(offset, place.size)) return std::nullopt;
      return InSectionData(map, map.VaToRva(view.uint(offset, static_cast<unsigned>(place.size))));
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<CodeTarget> CodeTargetsOf(const std::vector<ReportField>& fields, std::span<const std::uint8_t> bytes,
                                      const AddressMap& map) {
  std::vector<CodeTarget> targets;
  if (!map.isPe()) return targets;
  // A forwarder's RVA points at the text that names the other DLL's function.
  for (const ReportField& field : fields)
    if (field.path.starts_with("export_details[") && field.path.ends_with(".forward_name")) return targets;
  const BusGuard guard(bytes.data(), bytes.size());
  const ByteView view(bytes);
  try {
    for (const ReportField& field : fields) {
      const CodeFieldKind* kind = KindOf(field.path);
      if (kind == nullptr) continue;
      if (const std::optional<std::uint32_t> rva = TargetOf(*kind, field.place, view, map))
        targets.push_back({field.path, *rva});
    }
  } catch (const AnalysisError&) {
    targets.clear();  // the file changed under the mapping: its values are no longer the report's
  }
  if (BusFaulted()) targets.clear();
  return targets;
}

}  // namespace vantrel
