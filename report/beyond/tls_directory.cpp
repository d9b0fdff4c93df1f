// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <optional>

#include "dump_routines.h"
#include "loaded_directory.h"
#include "tls_reading.h"

namespace vantrel {
namespace {

// Far more callbacks than any linker emits; a list that runs on past it is not a list.
constexpr std::uint64_t kMaxCallbacks = 4096;

// The callback array holds VAs up to a zero one. It lies in initialised data in practice; an
// array that no file byte backs is all zeros when loaded, so it lists nothing.
template <bool kWide>
void DumpCallbacks(const ImageContext& image, ReportPrinter& out, std::uint64_t addressOfCallbacks) {
  const ByteView& view = image.view();
  constexpr std::uint64_t kSize = kWide ? 8 : 4;
  const std::optional<std::uint64_t> array = TlsCallbackArray(image, addressOfCallbacks);
  if (!array) {
    out.Text("\t(the callback array has no bytes in the file)");
    return;
  }
  std::uint64_t index = 0;
  for (; index < kMaxCallbacks; ++index) {
    const Field<std::uint64_t> va = view.atUint(*array + kSize * index, kSize);
    if (va.value == 0) break;
    out.Open(nullptr, Shape::Object, va.place);
    // The RVA is worked out from the VA; it has no bytes of its own.
    const std::optional<std::uint32_t> rva = image.VaToRva(va.value);
    if constexpr (kWide) {
      if (rva) {
        out.Values({"va", "rva"}, "\t0x%llX (RVA 0x%X)", va.as<unsigned long long>(), *rva);
      } else {
        out.Values({"va"}, "\t0x%llX", va.as<unsigned long long>());
      }
    } else {
      if (rva) {
        out.Values({"va", "rva"}, "\t0x%X (RVA 0x%X)", va.as<unsigned>(), *rva);
      } else {
        out.Values({"va"}, "\t0x%X", va.as<unsigned>());
      }
    }
    out.Close();
  }
  if (index == kMaxCallbacks) out.Values({nullptr}, "\t(the list stops after %u callbacks)", unsigned{kMaxCallbacks});
}

// The TLS alignment in the Characteristics' bits 20 to 23, as a section's alignment is coded.
void DumpCharacteristics(ReportPrinter& out, Field<std::uint32_t> characteristics) {
  static const char* const kAlignments[] = {
      "",          " (ALIGN_1BYTES)",   " (ALIGN_2BYTES)",   " (ALIGN_4BYTES)",   " (ALIGN_8BYTES)",
      " (ALIGN_16BYTES)",  " (ALIGN_32BYTES)",  " (ALIGN_64BYTES)",  " (ALIGN_128BYTES)", " (ALIGN_256BYTES)",
      " (ALIGN_512BYTES)", " (ALIGN_1024BYTES)", " (ALIGN_2048BYTES)", " (ALIGN_4096BYTES)", " (ALIGN_8192BYTES)",
      ""};
  out.ValuesWithSuffix({"characteristics"}, kAlignments[characteristics.value >> 20 & 0xF], "Characteristics       : 0x%X",
                       characteristics);
}

}  // namespace

std::optional<std::uint64_t> LocateTls(const ImageContext& image) {
  if (!LoaderReads(image, Directory::Tls)) return std::nullopt;
  return image.RequireOffset(image.directory(Directory::Tls).virtualAddress, image.isPE32Plus() ? 40 : 24);
}

std::optional<std::uint64_t> TlsCallbackArray(const ImageContext& image, std::uint64_t addressOfCallbacks) {
  const std::optional<std::uint32_t> arrayRva = image.VaToRva(addressOfCallbacks);
  return arrayRva ? image.RvaToOffset(*arrayRva) : std::nullopt;
}

std::optional<std::uint64_t> FirstTlsCallback(const ImageContext& image) {
  const ByteView& view = image.view();
  const unsigned width = image.isPE32Plus() ? 8 : 4;
  try {
    const std::optional<std::uint64_t> directory = LocateTls(image);
    if (!directory) return std::nullopt;
    // AddressOfCallBacks is the fourth pointer-sized field; it holds the VA of a list of VAs.
    const std::uint64_t list = view.uint(*directory + 3 * width, width);
    if (list == 0) return std::nullopt;
    const std::optional<std::uint64_t> array = TlsCallbackArray(image, list);
    if (!array) return std::nullopt;
    const std::uint64_t first = view.uint(*array, width);
    return first != 0 ? std::optional<std::uint64_t>(first) : std::nullopt;
  } catch (const AnalysisError&) {
    return std::nullopt;
  }
}

void DumpTlsDirectory(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  const DirectoryEntry entry = image.directory(Directory::Tls);
  if (!LoaderReads(image, Directory::Tls)) return;
  const ByteView& view = image.view();
  out.Title("[ TLS Directory ]");
  out.Role(ReportColor::clGreen);
  // The scope opens before the directory's read, so a directory cut short still leaves its scope.
  const std::uint64_t directorySize = image.isPE32Plus() ? 40 : 24;
  const std::optional<std::uint64_t> at = image.RvaToOffset(entry.virtualAddress);
  out.Open("tls", Shape::Object, at ? Place{*at, directorySize} : Place{});

  // IMAGE_TLS_DIRECTORY64 widens the four addresses; the two 32-bit fields follow them.
  std::uint64_t addressOfCallbacks = 0;
  if (image.isPE32Plus()) {
    const std::uint64_t directory = *LocateTls(image);
    out.Values({"start_address_of_raw_data"}, "StartAddressOfRawData : 0x%llX",
               view.at64(directory).as<unsigned long long>());
    out.Values({"end_address_of_raw_data"}, "EndAddressOfRawData   : 0x%llX",
               view.at64(directory + 8).as<unsigned long long>());
    out.Values({"address_of_index"}, "AddressOfIndex        : 0x%llX",
               view.at64(directory + 16).as<unsigned long long>());
    const Field<std::uint64_t> callbacks = view.at64(directory + 24);
    addressOfCallbacks = callbacks.value;
    out.Values({"address_of_callbacks"}, "AddressOfCallBacks    : 0x%llX", callbacks.as<unsigned long long>());
    out.Values({"size_of_zero_fill"}, "SizeOfZeroFill        : 0x%X", view.at32(directory + 32));
    DumpCharacteristics(out, view.at32(directory + 36));
  } else {
    const std::uint64_t directory = *LocateTls(image);
    out.Values({"start_address_of_raw_data"}, "StartAddressOfRawData : 0x%X", view.at32(directory));
    out.Values({"end_address_of_raw_data"}, "EndAddressOfRawData   : 0x%X", view.at32(directory + 4));
    out.Values({"address_of_index"}, "AddressOfIndex        : 0x%X", view.at32(directory + 8));
    const Field<std::uint32_t> callbacks = view.at32(directory + 12);
    addressOfCallbacks = callbacks.value;
    out.Values({"address_of_callbacks"}, "AddressOfCallBacks    : 0x%X", callbacks);
    out.Values({"size_of_zero_fill"}, "SizeOfZeroFill        : 0x%X", view.at32(directory + 16));
    DumpCharacteristics(out, view.at32(directory + 20));
  }

  out.Open("callbacks", Shape::Array);
  if (addressOfCallbacks != 0) {
    out.Text("Callbacks             :");
    if (image.isPE32Plus()) {
      DumpCallbacks<true>(image, out, addressOfCallbacks);
    } else {
      DumpCallbacks<false>(image, out, addressOfCallbacks);
    }
  }
  out.Close();
  out.Close();
  out.Text("");
}

}  // namespace vantrel
