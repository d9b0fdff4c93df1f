// SPDX-License-Identifier: Apache-2.0
#include "imphash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

namespace vantrel {
namespace {

constexpr std::uint64_t kDescriptorSize = 20;
// Names are cut at this many bytes, library names and function names alike.
constexpr std::size_t kMaxNameLength = 0x200;
// The established tools stop reading thunks after this many, counted over the lookup and address
// tables of every library; past it a table reads as ending.
constexpr unsigned kMaxThunkReads = 0x2000;
// Libraries that yield no function: after more than this many the walk ends.
constexpr unsigned kMaxEmptyLibraries = 5;
// A table whose first this many names are all unusable yields nothing.
constexpr unsigned kMaxUnusableNames = 1000;

struct OrdinalName {
  std::uint16_t ordinal;
  const char* name;
};

// The names that ws2_32.dll (and wsock32.dll, which forwards to it) and oleaut32.dll export by
// ordinal alone; programs often import these by number. Sorted by ordinal.
constexpr OrdinalName kWs2_32Names[] = {
    {1, "accept"}, {2, "bind"}, {3, "closesocket"}, {4, "connect"}, {5, "getpeername"}, {6, "getsockname"},
    {7, "getsockopt"}, {8, "htonl"}, {9, "htons"}, {10, "ioctlsocket"}, {11, "inet_addr"}, {12, "inet_ntoa"},
    {13, "listen"}, {14, "ntohl"}, {15, "ntohs"}, {16, "recv"}, {17, "recvfrom"}, {18, "select"}, {19, "send"},
    {20, "sendto"}, {21, "setsockopt"}, {22, "shutdown"}, {23, "socket"}, {24, "GetAddrInfoW"}, {25, "GetNameInfoW"},
    {26, "WSApSetPostRoutine"}, {27, "FreeAddrInfoW"}, {28, "WPUCompleteOverlappedRequest"}, {29, "WSAAccept"},
    {30, "WSAAddressToStringA"}, {31, "WSAAddressToStringW"}, {32, "WSACloseEvent"}, {33, "WSAConnect"},
    {34, "WSACreateEvent"}, {35, "WSADuplicateSocketA"}, {36, "WSADuplicateSocketW"},
    {37, "WSAEnumNameSpaceProvidersA"}, {38, "WSAEnumNameSpaceProvidersW"}, {39, "WSAEnumNetworkEvents"},
    {40, "WSAEnumProtocolsA"}, {41, "WSAEnumProtocolsW"}, {42, "WSAEventSelect"}, {43, "WSAGetOverlappedResult"},
    {44, "WSAGetQOSByName"}, {45, "WSAGetServiceClassInfoA"}, {46, "WSAGetServiceClassInfoW"},
    {47, "WSAGetServiceClassNameByClassIdA"}, {48, "WSAGetServiceClassNameByClassIdW"}, {49, "WSAHtonl"},
    {50, "WSAHtons"}, {51, "gethostbyaddr"}, {52, "gethostbyname"}, {53, "getprotobyname"}, {54, "getprotobynumber"},
    {55, "getservbyname"}, {56, "getservbyport"}, {57, "gethostname"}, {58, "WSAInstallServiceClassA"},
    {59, "WSAInstallServiceClassW"}, {60, "WSAIoctl"}, {61, "WSAJoinLeaf"}, {62, "WSALookupServiceBeginA"},
    {63, "WSALookupServiceBeginW"}, {64, "WSALookupServiceEnd"}, {65, "WSALookupServiceNextA"},
    {66, "WSALookupServiceNextW"}, {67, "WSANSPIoctl"}, {68, "WSANtohl"}, {69, "WSANtohs"},
    {70, "WSAProviderConfigChange"}, {71, "WSARecv"}, {72, "WSARecvDisconnect"}, {73, "WSARecvFrom"},
    {74, "WSARemoveServiceClass"}, {75, "WSAResetEvent"}, {76, "WSASend"}, {77, "WSASendDisconnect"},
    {78, "WSASendTo"}, {79, "WSASetEvent"}, {80, "WSASetServiceA"}, {81, "WSASetServiceW"}, {82, "WSASocketA"},
    {83, "WSASocketW"}, {84, "WSAStringToAddressA"}, {85, "WSAStringToAddressW"}, {86, "WSAWaitForMultipleEvents"},
    {87, "WSCDeinstallProvider"}, {88, "WSCEnableNSProvider"}, {89, "WSCEnumProtocols"}, {90, "WSCGetProviderPath"},
    {91, "WSCInstallNameSpace"}, {92, "WSCInstallProvider"}, {93, "WSCUnInstallNameSpace"}, {94, "WSCUpdateProvider"},
    {95, "WSCWriteNameSpaceOrder"}, {96, "WSCWriteProviderOrder"}, {97, "freeaddrinfo"}, {98, "getaddrinfo"},
    {99, "getnameinfo"}, {101, "WSAAsyncSelect"}, {102, "WSAAsyncGetHostByAddr"}, {103, "WSAAsyncGetHostByName"},
    {104, "WSAAsyncGetProtoByNumber"}, {105, "WSAAsyncGetProtoByName"}, {106, "WSAAsyncGetServByPort"},
    {107, "WSAAsyncGetServByName"}, {108, "WSACancelAsyncRequest"}, {109, "WSASetBlockingHook"},
    {110, "WSAUnhookBlockingHook"}, {111, "WSAGetLastError"}, {112, "WSASetLastError"},
    {113, "WSACancelBlockingCall"}, {114, "WSAIsBlocking"}, {115, "WSAStartup"}, {116, "WSACleanup"},
    {151, "__WSAFDIsSet"}, {500, "WEP"},
};

constexpr OrdinalName kOleaut32Names[] = {
    {2, "SysAllocString"}, {3, "SysReAllocString"}, {4, "SysAllocStringLen"}, {5, "SysReAllocStringLen"},
    {6, "SysFreeString"}, {7, "SysStringLen"}, {8, "VariantInit"}, {9, "VariantClear"}, {10, "VariantCopy"},
    {11, "VariantCopyInd"}, {12, "VariantChangeType"}, {13, "VariantTimeToDosDateTime"},
    {14, "DosDateTimeToVariantTime"}, {15, "SafeArrayCreate"}, {16, "SafeArrayDestroy"}, {17, "SafeArrayGetDim"},
    {18, "SafeArrayGetElemsize"}, {19, "SafeArrayGetUBound"}, {20, "SafeArrayGetLBound"}, {21, "SafeArrayLock"},
    {22, "SafeArrayUnlock"}, {23, "SafeArrayAccessData"}, {24, "SafeArrayUnaccessData"}, {25, "SafeArrayGetElement"},
    {26, "SafeArrayPutElement"}, {27, "SafeArrayCopy"}, {28, "DispGetParam"}, {29, "DispGetIDsOfNames"},
    {30, "DispInvoke"}, {31, "CreateDispTypeInfo"}, {32, "CreateStdDispatch"}, {33, "RegisterActiveObject"},
    {34, "RevokeActiveObject"}, {35, "GetActiveObject"}, {36, "SafeArrayAllocDescriptor"}, {37, "SafeArrayAllocData"},
    {38, "SafeArrayDestroyDescriptor"}, {39, "SafeArrayDestroyData"}, {40, "SafeArrayRedim"},
    {41, "SafeArrayAllocDescriptorEx"}, {42, "SafeArrayCreateEx"}, {43, "SafeArrayCreateVectorEx"},
    {44, "SafeArraySetRecordInfo"}, {45, "SafeArrayGetRecordInfo"}, {46, "VarParseNumFromStr"},
    {47, "VarNumFromParseNum"}, {48, "VarI2FromUI1"}, {49, "VarI2FromI4"}, {50, "VarI2FromR4"}, {51, "VarI2FromR8"},
    {52, "VarI2FromCy"}, {53, "VarI2FromDate"}, {54, "VarI2FromStr"}, {55, "VarI2FromDisp"}, {56, "VarI2FromBool"},
    {57, "SafeArraySetIID"}, {58, "VarI4FromUI1"}, {59, "VarI4FromI2"}, {60, "VarI4FromR4"}, {61, "VarI4FromR8"},
    {62, "VarI4FromCy"}, {63, "VarI4FromDate"}, {64, "VarI4FromStr"}, {65, "VarI4FromDisp"}, {66, "VarI4FromBool"},
    {67, "SafeArrayGetIID"}, {68, "VarR4FromUI1"}, {69, "VarR4FromI2"}, {70, "VarR4FromI4"}, {71, "VarR4FromR8"},
    {72, "VarR4FromCy"}, {73, "VarR4FromDate"}, {74, "VarR4FromStr"}, {75, "VarR4FromDisp"}, {76, "VarR4FromBool"},
    {77, "SafeArrayGetVartype"}, {78, "VarR8FromUI1"}, {79, "VarR8FromI2"}, {80, "VarR8FromI4"}, {81, "VarR8FromR4"},
    {82, "VarR8FromCy"}, {83, "VarR8FromDate"}, {84, "VarR8FromStr"}, {85, "VarR8FromDisp"}, {86, "VarR8FromBool"},
    {87, "VarFormat"}, {88, "VarDateFromUI1"}, {89, "VarDateFromI2"}, {90, "VarDateFromI4"}, {91, "VarDateFromR4"},
    {92, "VarDateFromR8"}, {93, "VarDateFromCy"}, {94, "VarDateFromStr"}, {95, "VarDateFromDisp"},
    {96, "VarDateFromBool"}, {97, "VarFormatDateTime"}, {98, "VarCyFromUI1"}, {99, "VarCyFromI2"},
    {100, "VarCyFromI4"}, {101, "VarCyFromR4"}, {102, "VarCyFromR8"}, {103, "VarCyFromDate"}, {104, "VarCyFromStr"},
    {105, "VarCyFromDisp"}, {106, "VarCyFromBool"}, {107, "VarFormatNumber"}, {108, "VarBstrFromUI1"},
    {109, "VarBstrFromI2"}, {110, "VarBstrFromI4"}, {111, "VarBstrFromR4"}, {112, "VarBstrFromR8"},
    {113, "VarBstrFromCy"}, {114, "VarBstrFromDate"}, {115, "VarBstrFromDisp"}, {116, "VarBstrFromBool"},
    {117, "VarFormatPercent"}, {118, "VarBoolFromUI1"}, {119, "VarBoolFromI2"}, {120, "VarBoolFromI4"},
    {121, "VarBoolFromR4"}, {122, "VarBoolFromR8"}, {123, "VarBoolFromDate"}, {124, "VarBoolFromCy"},
    {125, "VarBoolFromStr"}, {126, "VarBoolFromDisp"}, {127, "VarFormatCurrency"}, {128, "VarWeekdayName"},
    {129, "VarMonthName"}, {130, "VarUI1FromI2"}, {131, "VarUI1FromI4"}, {132, "VarUI1FromR4"}, {133, "VarUI1FromR8"},
    {134, "VarUI1FromCy"}, {135, "VarUI1FromDate"}, {136, "VarUI1FromStr"}, {137, "VarUI1FromDisp"},
    {138, "VarUI1FromBool"}, {139, "VarFormatFromTokens"}, {140, "VarTokenizeFormatString"}, {141, "VarAdd"},
    {142, "VarAnd"}, {143, "VarDiv"}, {144, "DllCanUnloadNow"}, {145, "DllGetClassObject"}, {146, "DispCallFunc"},
    {147, "VariantChangeTypeEx"}, {148, "SafeArrayPtrOfIndex"}, {149, "SysStringByteLen"},
    {150, "SysAllocStringByteLen"}, {151, "DllRegisterServer"}, {152, "VarEqv"}, {153, "VarIdiv"}, {154, "VarImp"},
    {155, "VarMod"}, {156, "VarMul"}, {157, "VarOr"}, {158, "VarPow"}, {159, "VarSub"}, {160, "CreateTypeLib"},
    {161, "LoadTypeLib"}, {162, "LoadRegTypeLib"}, {163, "RegisterTypeLib"}, {164, "QueryPathOfRegTypeLib"},
    {165, "LHashValOfNameSys"}, {166, "LHashValOfNameSysA"}, {167, "VarXor"}, {168, "VarAbs"}, {169, "VarFix"},
    {170, "OaBuildVersion"}, {171, "ClearCustData"}, {172, "VarInt"}, {173, "VarNeg"}, {174, "VarNot"},
    {175, "VarRound"}, {176, "VarCmp"}, {177, "VarDecAdd"}, {178, "VarDecDiv"}, {179, "VarDecMul"},
    {180, "CreateTypeLib2"}, {181, "VarDecSub"}, {182, "VarDecAbs"}, {183, "LoadTypeLibEx"},
    {184, "SystemTimeToVariantTime"}, {185, "VariantTimeToSystemTime"}, {186, "UnRegisterTypeLib"},
    {187, "VarDecFix"}, {188, "VarDecInt"}, {189, "VarDecNeg"}, {190, "VarDecFromUI1"}, {191, "VarDecFromI2"},
    {192, "VarDecFromI4"}, {193, "VarDecFromR4"}, {194, "VarDecFromR8"}, {195, "VarDecFromDate"},
    {196, "VarDecFromCy"}, {197, "VarDecFromStr"}, {198, "VarDecFromDisp"}, {199, "VarDecFromBool"},
    {200, "GetErrorInfo"}, {201, "SetErrorInfo"}, {202, "CreateErrorInfo"}, {203, "VarDecRound"}, {204, "VarDecCmp"},
    {205, "VarI2FromI1"}, {206, "VarI2FromUI2"}, {207, "VarI2FromUI4"}, {208, "VarI2FromDec"}, {209, "VarI4FromI1"},
    {210, "VarI4FromUI2"}, {211, "VarI4FromUI4"}, {212, "VarI4FromDec"}, {213, "VarR4FromI1"}, {214, "VarR4FromUI2"},
    {215, "VarR4FromUI4"}, {216, "VarR4FromDec"}, {217, "VarR8FromI1"}, {218, "VarR8FromUI2"}, {219, "VarR8FromUI4"},
    {220, "VarR8FromDec"}, {221, "VarDateFromI1"}, {222, "VarDateFromUI2"}, {223, "VarDateFromUI4"},
    {224, "VarDateFromDec"}, {225, "VarCyFromI1"}, {226, "VarCyFromUI2"}, {227, "VarCyFromUI4"},
    {228, "VarCyFromDec"}, {229, "VarBstrFromI1"}, {230, "VarBstrFromUI2"}, {231, "VarBstrFromUI4"},
    {232, "VarBstrFromDec"}, {233, "VarBoolFromI1"}, {234, "VarBoolFromUI2"}, {235, "VarBoolFromUI4"},
    {236, "VarBoolFromDec"}, {237, "VarUI1FromI1"}, {238, "VarUI1FromUI2"}, {239, "VarUI1FromUI4"},
    {240, "VarUI1FromDec"}, {241, "VarDecFromI1"}, {242, "VarDecFromUI2"}, {243, "VarDecFromUI4"},
    {244, "VarI1FromUI1"}, {245, "VarI1FromI2"}, {246, "VarI1FromI4"}, {247, "VarI1FromR4"}, {248, "VarI1FromR8"},
    {249, "VarI1FromDate"}, {250, "VarI1FromCy"}, {251, "VarI1FromStr"}, {252, "VarI1FromDisp"},
    {253, "VarI1FromBool"}, {254, "VarI1FromUI2"}, {255, "VarI1FromUI4"}, {256, "VarI1FromDec"},
    {257, "VarUI2FromUI1"}, {258, "VarUI2FromI2"}, {259, "VarUI2FromI4"}, {260, "VarUI2FromR4"},
    {261, "VarUI2FromR8"}, {262, "VarUI2FromDate"}, {263, "VarUI2FromCy"}, {264, "VarUI2FromStr"},
    {265, "VarUI2FromDisp"}, {266, "VarUI2FromBool"}, {267, "VarUI2FromI1"}, {268, "VarUI2FromUI4"},
    {269, "VarUI2FromDec"}, {270, "VarUI4FromUI1"}, {271, "VarUI4FromI2"}, {272, "VarUI4FromI4"},
    {273, "VarUI4FromR4"}, {274, "VarUI4FromR8"}, {275, "VarUI4FromDate"}, {276, "VarUI4FromCy"},
    {277, "VarUI4FromStr"}, {278, "VarUI4FromDisp"}, {279, "VarUI4FromBool"}, {280, "VarUI4FromI1"},
    {281, "VarUI4FromUI2"}, {282, "VarUI4FromDec"}, {283, "BSTR_UserSize"}, {284, "BSTR_UserMarshal"},
    {285, "BSTR_UserUnmarshal"}, {286, "BSTR_UserFree"}, {287, "VARIANT_UserSize"}, {288, "VARIANT_UserMarshal"},
    {289, "VARIANT_UserUnmarshal"}, {290, "VARIANT_UserFree"}, {291, "LPSAFEARRAY_UserSize"},
    {292, "LPSAFEARRAY_UserMarshal"}, {293, "LPSAFEARRAY_UserUnmarshal"}, {294, "LPSAFEARRAY_UserFree"},
    {295, "LPSAFEARRAY_Size"}, {296, "LPSAFEARRAY_Marshal"}, {297, "LPSAFEARRAY_Unmarshal"}, {298, "VarDecCmpR8"},
    {299, "VarCyAdd"}, {300, "DllUnregisterServer"}, {301, "OACreateTypeLib2"}, {303, "VarCyMul"},
    {304, "VarCyMulI4"}, {305, "VarCySub"}, {306, "VarCyAbs"}, {307, "VarCyFix"}, {308, "VarCyInt"},
    {309, "VarCyNeg"}, {310, "VarCyRound"}, {311, "VarCyCmp"}, {312, "VarCyCmpR8"}, {313, "VarBstrCat"},
    {314, "VarBstrCmp"}, {315, "VarR8Pow"}, {316, "VarR4CmpR8"}, {317, "VarR8Round"}, {318, "VarCat"},
    {319, "VarDateFromUdateEx"}, {322, "GetRecordInfoFromGuids"}, {323, "GetRecordInfoFromTypeInfo"},
    {325, "SetVarConversionLocaleSetting"}, {326, "GetVarConversionLocaleSetting"}, {327, "SetOaNoCache"},
    {329, "VarCyMulI8"}, {330, "VarDateFromUdate"}, {331, "VarUdateFromDate"}, {332, "GetAltMonthNames"},
    {333, "VarI8FromUI1"}, {334, "VarI8FromI2"}, {335, "VarI8FromR4"}, {336, "VarI8FromR8"}, {337, "VarI8FromCy"},
    {338, "VarI8FromDate"}, {339, "VarI8FromStr"}, {340, "VarI8FromDisp"}, {341, "VarI8FromBool"},
    {342, "VarI8FromI1"}, {343, "VarI8FromUI2"}, {344, "VarI8FromUI4"}, {345, "VarI8FromDec"}, {346, "VarI2FromI8"},
    {347, "VarI2FromUI8"}, {348, "VarI4FromI8"}, {349, "VarI4FromUI8"}, {360, "VarR4FromI8"}, {361, "VarR4FromUI8"},
    {362, "VarR8FromI8"}, {363, "VarR8FromUI8"}, {364, "VarDateFromI8"}, {365, "VarDateFromUI8"},
    {366, "VarCyFromI8"}, {367, "VarCyFromUI8"}, {368, "VarBstrFromI8"}, {369, "VarBstrFromUI8"},
    {370, "VarBoolFromI8"}, {371, "VarBoolFromUI8"}, {372, "VarUI1FromI8"}, {373, "VarUI1FromUI8"},
    {374, "VarDecFromI8"}, {375, "VarDecFromUI8"}, {376, "VarI1FromI8"}, {377, "VarI1FromUI8"}, {378, "VarUI2FromI8"},
    {379, "VarUI2FromUI8"}, {401, "OleLoadPictureEx"}, {402, "OleLoadPictureFileEx"}, {411, "SafeArrayCreateVector"},
    {412, "SafeArrayCopyData"}, {413, "VectorFromBstr"}, {414, "BstrFromVector"}, {415, "OleIconToCursor"},
    {416, "OleCreatePropertyFrameIndirect"}, {417, "OleCreatePropertyFrame"}, {418, "OleLoadPicture"},
    {419, "OleCreatePictureIndirect"}, {420, "OleCreateFontIndirect"}, {421, "OleTranslateColor"},
    {422, "OleLoadPictureFile"}, {423, "OleSavePictureFile"}, {424, "OleLoadPicturePath"}, {425, "VarUI4FromI8"},
    {426, "VarUI4FromUI8"}, {427, "VarI8FromUI8"}, {428, "VarUI8FromI8"}, {429, "VarUI8FromUI1"},
    {430, "VarUI8FromI2"}, {431, "VarUI8FromR4"}, {432, "VarUI8FromR8"}, {433, "VarUI8FromCy"},
    {434, "VarUI8FromDate"}, {435, "VarUI8FromStr"}, {436, "VarUI8FromDisp"}, {437, "VarUI8FromBool"},
    {438, "VarUI8FromI1"}, {439, "VarUI8FromUI2"}, {440, "VarUI8FromUI4"}, {441, "VarUI8FromDec"},
    {442, "RegisterTypeLibForUser"}, {443, "UnRegisterTypeLibForUser"},
};

bool IsAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The characters of a DOS file name, plus path separators: anything else is taken for damage.
bool IsLibraryNameCharacter(char c) {
  return IsAlphanumeric(c) || std::string_view("!#$%&'()-@^_`{}~+,.;=[]\\/").find(c) != std::string_view::npos;
}

// The characters of a function name, mangled C++ names included.
bool IsFunctionNameCharacter(char c) {
  return IsAlphanumeric(c) || std::string_view("._?@$()<>").find(c) != std::string_view::npos;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The bytes at rva up to the first NUL, at most kMaxNameLength of them; a name the file's end cuts
// is taken as far as it goes. Empty optional when no file byte backs rva.
std::optional<std::string_view> NameAt(const ImageContext& image, std::uint64_t rva) {
  if (rva > 0xFFFFFFFF) return std::nullopt;
  const std::optional<std::uint64_t> offset = image.RvaToOffset(static_cast<std::uint32_t>(rva));
  if (!offset) return std::nullopt;
  const ByteView& view = image.view();
  const std::span<const std::uint8_t> bytes =
      view.bytes(*offset, std::min<std::uint64_t>(kMaxNameLength, view.size() - *offset));
  const auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(nul - bytes.begin()));
}

class ImportWalk {
 public:
  explicit ImportWalk(const ImageContext& image) : image_(image), view_(image.view()) {}

  std::string Join() {
    const std::uint32_t directory = image_.directory(Directory::Import).virtualAddress;
    if (directory == 0) return {};
    const std::optional<std::uint64_t> first = image_.RvaToOffset(directory);
    if (!first) return {};
    unsigned emptyLibraries = 0;
    for (std::uint64_t descriptor = *first; view_.contains(descriptor, kDescriptorSize); descriptor += kDescriptorSize) {
      const std::uint32_t lookupTable = view_.u32(descriptor);
      const std::uint32_t nameRva = view_.u32(descriptor + 12);
      const std::uint32_t addressTable = view_.u32(descriptor + 16);
      if (lookupTable == 0 && view_.u32(descriptor + 4) == 0 && view_.u32(descriptor + 8) == 0 && nameRva == 0 &&
          addressTable == 0)
        break;
      std::vector<Function> functions = ReadFunctions(lookupTable, addressTable);
      if (emptyLibraries > kMaxEmptyLibraries) break;
      if (functions.empty()) {
        ++emptyLibraries;
        continue;
      }
      const std::optional<std::string_view> name = NameAt(image_, nameRva);
      if (!name || name->empty()) continue;
      const bool usable = std::all_of(name->begin(), name->end(), IsLibraryNameCharacter);
      const std::string dll = usable ? std::string(*name) : std::string("*invalid*");
      AppendLibrary(dll, functions);
    }
    return joined_;
  }

 private:
  struct Function {
    std::string_view name;  // empty for an ordinal import
    std::uint16_t ordinal = 0;
  };

  // The thunks of the table at rva up to its zero; empty optional when the table cannot be read.
  std::optional<std::vector<std::uint64_t>> ReadThunks(std::uint32_t rva) {
    std::vector<std::uint64_t> thunks;
    if (rva == 0) return thunks;
    const std::optional<std::uint64_t> start = image_.RvaToOffset(rva);
    const std::uint64_t width = image_.isPE32Plus() ? 8 : 4;
    const std::uint64_t ordinalFlag = image_.isPE32Plus() ? 0x8000000000000000ULL : 0x80000000ULL;
    for (std::uint64_t index = 0;; ++index) {
      if (thunkReads_ > kMaxThunkReads) break;
      ++thunkReads_;
      const std::uint64_t at = start ? *start + width * index : 0;
      if (!start || !view_.contains(at, width)) return std::nullopt;
      const std::uint64_t thunk = image_.isPE32Plus() ? view_.u64(at) : view_.u32(at);
      if (thunk == 0) break;
      // An "ordinal" with bits above the 16 an ordinal has marks a table of something else.
      if ((thunk & ordinalFlag) != 0 && (thunk & 0x7FFFFFFF) > 0xFFFF) return std::vector<std::uint64_t>{};
      thunks.push_back(thunk);
    }
    return thunks;
  }

  // The functions of one library, from its lookup table, or its address table when the lookup
  // table is missing or empty. A name that cannot be read spoils the whole library.
  std::vector<Function> ReadFunctions(std::uint32_t lookupTable, std::uint32_t addressTable) {
    const std::optional<std::vector<std::uint64_t>> lookup = ReadThunks(lookupTable);
    const std::optional<std::vector<std::uint64_t>> address = ReadThunks(addressTable);
    const std::vector<std::uint64_t>* thunks = lookup && !lookup->empty()     ? &*lookup
                                               : address && !address->empty() ? &*address
                                                                              : nullptr;
    std::vector<Function> functions;
    if (thunks == nullptr) return functions;
    const std::uint64_t ordinalFlag = image_.isPE32Plus() ? 0x8000000000000000ULL : 0x80000000ULL;
    unsigned unusable = 0;
    for (std::size_t index = 0; index < thunks->size(); ++index) {
      const std::uint64_t thunk = (*thunks)[index];
      if (thunk & ordinalFlag) {
        const auto ordinal = static_cast<std::uint16_t>(thunk & 0xFFFF);
        if (ordinal != 0) functions.push_back({{}, ordinal});
        continue;
      }
      const std::uint64_t hintName = thunk & (ordinalFlag - 1);
      const std::optional<std::uint64_t> hintOffset =
          hintName <= 0xFFFFFFFF ? image_.RvaToOffset(static_cast<std::uint32_t>(hintName)) : std::nullopt;
      const std::optional<std::string_view> name = NameAt(image_, thunk + 2);
      if (!hintOffset || !view_.contains(*hintOffset, 2) || !name) return {};
      if (!std::all_of(name->begin(), name->end(), IsFunctionNameCharacter)) {
        if (unusable > kMaxUnusableNames && unusable == index) return {};
        ++unusable;
        continue;
      }
      if (!name->empty()) functions.push_back({*name, 0});
    }
    return functions;
  }

  void AppendLibrary(const std::string& dll, const std::vector<Function>& functions) {
    std::string library = Lower(dll);
    const std::size_t dot = library.rfind('.');
    if (dot != std::string::npos) {
      const std::string_view extension = std::string_view(library).substr(dot + 1);
      if (extension == "dll" || extension == "ocx" || extension == "sys") library.resize(dot);
    }
    for (const Function& function : functions) {
      if (!joined_.empty()) joined_ += ',';
      joined_ += library;
      joined_ += '.';
      joined_ += Lower(function.name.empty() ? OrdinalImportName(dll, function.ordinal) : function.name);
    }
  }

  const ImageContext& image_;
  const ByteView& view_;
  unsigned thunkReads_ = 0;
  std::string joined_;
};

}  // namespace

std::string OrdinalImportName(std::string_view dll, std::uint16_t ordinal) {
  const std::string lower = Lower(dll);
  std::span<const OrdinalName> table;
  if (lower == "ws2_32.dll" || lower == "wsock32.dll") {
    table = kWs2_32Names;
  } else if (lower == "oleaut32.dll") {
    table = kOleaut32Names;
  }
  const auto match = std::lower_bound(table.begin(), table.end(), ordinal,
                                      [](const OrdinalName& entry, std::uint16_t value) { return entry.ordinal < value; });
  if (match != table.end() && match->ordinal == ordinal) return match->name;
  return "ord" + std::to_string(ordinal);
}

std::string ImportHash(const ImageContext& image) {
  const std::string joined = ImportWalk(image).Join();
  if (joined.empty()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace vantrel
