// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <optional>
#include <string>

#include "debug_entries.h"
#include "dump_routines.h"
#include "line.h"
#include "load_config_fields.h"

namespace vantrel {
namespace {

// Judges which exploit mitigations a PE image has in effect and prints one line for each, with the
// reason in brackets. Each check turns header data, load config fields or a debug entry into a
// Verdict, and DumpHardening hands the verdicts to Show, which writes the text line and the
// boolean. In the load config checks an empty result means the image does not supply the field,
// while zero means it is there but unset. The ASLR verdict is worked out first because
// HighEntropyVa depends on it.
constexpr std::uint16_t kRelocsStripped = 0x0001;  // file header Characteristics
constexpr std::uint16_t kMachineI386 = 0x014C;

// DllCharacteristics
constexpr std::uint16_t kHighEntropyVa = 0x0020;
constexpr std::uint16_t kDynamicBase = 0x0040;
constexpr std::uint16_t kForceIntegrity = 0x0080;
constexpr std::uint16_t kNxCompat = 0x0100;
constexpr std::uint16_t kNoSeh = 0x0400;
constexpr std::uint16_t kAppContainer = 0x1000;
constexpr std::uint16_t kGuardCf = 0x4000;

// Whether a mitigation is in effect, and why in a few words. The text line and the JSON value
// are both made from one verdict.
struct Verdict {
  bool on;
  std::string reason;
};

// Serves the mitigations that one DllCharacteristics bit settles. With a value of 0x8160,
// kNxCompat (0x0100) gives yes with the reason NX_COMPAT, while kNoSeh (0x0400) gives no with the
// reason NO_SEH not set.
Verdict Flag(const ImageContext& image, std::uint16_t flag, const char* name) {
  if ((image.dllCharacteristics() & flag) != 0) return {true, name};
  return {false, std::string(name) + " not set"};
}

// The loader moves an image only when it may (DYNAMIC_BASE) and can: with its relocations, or
// with none where the linker left none because the image needs none. RELOCS_STRIPPED pins it.
Verdict Aslr(const ImageContext& image) {
  if ((image.dllCharacteristics() & kDynamicBase) == 0) return {false, "DYNAMIC_BASE not set"};
  if ((image.characteristics() & kRelocsStripped) != 0) return {false, "DYNAMIC_BASE set, but RELOCS_STRIPPED"};
  // From here the verdict is yes either way; the relocation directory only decides which reason is
  // given.
  const DirectoryEntry relocations = image.directory(Directory::BaseReloc);
  if (relocations.virtualAddress != 0 && relocations.size != 0) return {true, "DYNAMIC_BASE, relocations present"};
  return {true, "DYNAMIC_BASE, no relocations needed"};
}

// Takes the ASLR verdict instead of the DYNAMIC_BASE bit, so a PE32+ image with both flags set but
// its relocations stripped still gets a no.
Verdict HighEntropyVa(const ImageContext& image, bool aslr) {
  if (!image.isPE32Plus()) return {false, "PE32 image"};
  if ((image.dllCharacteristics() & kHighEntropyVa) == 0) return {false, "HIGH_ENTROPY_VA not set"};
  if (!aslr) return {false, "HIGH_ENTROPY_VA set, but no ASLR"};
  return {true, "HIGH_ENTROPY_VA, ASLR"};
}

Verdict Cfg(const ImageContext& image) {
  if ((image.dllCharacteristics() & kGuardCf) == 0) return {false, "GUARD_CF not set"};
  const std::optional<std::uint64_t> guardFlags = ReadLoadConfigField(image, LoadConfigField::GuardFlags);
  // Empty when there is no load config or its Size ends before GuardFlags does, at byte 92 in the
  // 32-bit layout and 148 in the 64-bit one.
  if (!guardFlags) return {false, "GUARD_CF set, but no GuardFlags in the load config"};
  if ((*guardFlags & kGuardCfInstrumented) == 0) return {false, "GUARD_CF set, but not CF_INSTRUMENTED"};
  return {true, "GUARD_CF, CF_INSTRUMENTED"};
}

// Only 32-bit x86 images list their exception handlers; the others keep them in tables.
Verdict SafeSeh(const ImageContext& image) {
  if (image.machine() != kMachineI386) return {false, "not an x86 image"};
  if ((image.dllCharacteristics() & kNoSeh) != 0) return {false, "NO_SEH: no handlers to list"};
  const std::optional<std::uint64_t> table = ReadLoadConfigField(image, LoadConfigField::SEHandlerTable);
  if (!table || *table == 0) return {false, "no SEHandlerTable in the load config"};
  // The yes rests on the table address alone. In a PE32 image whose load config Size is 68,
  // SEHandlerTable (bytes 64 to 67) can be read but SEHandlerCount cannot, so the count falls back
  // to 0.
  const std::uint64_t count = ReadLoadConfigField(image, LoadConfigField::SEHandlerCount).value_or(0);
  return {true, strf("SEHandlerTable, %llu handlers", static_cast<unsigned long long>(count))};
}

Verdict Gs(const ImageContext& image) {
  const std::optional<std::uint64_t> cookie = ReadLoadConfigField(image, LoadConfigField::SecurityCookie);
  if (!cookie) return {false, "no SecurityCookie in the load config"};
  // The field holds the cookie's address, not its value, so zero means the image names no cookie.
  if (*cookie == 0) return {false, "SecurityCookie is zero"};
  return {true, strf("SecurityCookie at 0x%llX", static_cast<unsigned long long>(*cookie))};
}

// This bit is not in DllCharacteristics but in an extended set kept in a debug directory entry, so
// a missing entry is told apart from a clear bit.
Verdict Cet(const ImageContext& image) {
  const std::optional<std::uint32_t> flags = ReadExDllCharacteristics(image);
  if (!flags) return {false, "no EX_DLLCHARACTERISTICS debug entry"};
  if ((*flags & kExDllCetCompat) == 0) return {false, "CET_COMPAT not set"};
  return {true, "CET_COMPAT"};
}

void Show(ReportPrinter& out, const char* key, const char* label, const Verdict& verdict) {
  out.Values({nullptr, nullptr, nullptr}, "%s: %s (%s)", label, verdict.on ? "yes" : "no", verdict.reason.c_str());
  out.ExtraBool(key, verdict.on);
}

}  // namespace

void DumpHardening(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  out.Title("[ Hardening ]");
  out.Open("hardening", Shape::Object);
  out.Role(ReportColor::clGreen);
  const Verdict aslr = Aslr(image);
  Show(out, "aslr", "ASLR           ", aslr);
  Show(out, "high_entropy_va", "HighEntropyVA  ", HighEntropyVa(image, aslr.on));
  Show(out, "nx", "NX             ", Flag(image, kNxCompat, "NX_COMPAT"));
  Show(out, "cfg", "CFG            ", Cfg(image));
  Show(out, "safe_seh", "SafeSEH        ", SafeSeh(image));
  Show(out, "no_seh", "NoSEH          ", Flag(image, kNoSeh, "NO_SEH"));
  Show(out, "gs", "GS             ", Gs(image));
  Show(out, "cet", "CET            ", Cet(image));
  Show(out, "force_integrity", "ForceIntegrity ", Flag(image, kForceIntegrity, "FORCE_INTEGRITY"));
  Show(out, "appcontainer", "AppContainer   ", Flag(image, kAppContainer, "APPCONTAINER"));
  out.Text("");
  out.Close();
}

}  // namespace vantrel
