// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "recording_sink.h"
#include "rich_fixture.h"

namespace vantrel::testing {
namespace {

// The whole report of the rich fixture, line by line with its colour (see Render). Every value
// here was worked out from the fixture's layout and the report's formats, and the layout
// cross-checked with llvm-readobj.
constexpr const char* kRich32Report = R"(H|Full Path : /fixtures/rich32.dll
H|File Name : rich32.dll
H|
C|[ IMAGE_FILE_HEADER ]
C|Machine              : 0x14C (Intel 386)
C|NumberOfSections     : 0x4
G|TimeDateStamp        : 0x4A5BC60C (Tue Jul 14 08:41:00 2009)
G|PointerToSymbolTable : 0x0
G|NumberOfSymbols      : 0x0
G|SizeOfOptionalHeader : 0xE0
G|Characteristics      : 0x2102
G|\tEXECUTABLE_IMAGE
G|\t32BIT_MACHINE
G|\tDLL
G|
C|[ IMAGE_OPTIONAL_HEADER ]
G|Magic                       : 0x10B (PE32)
G|LinkerVersion               : 2.25
G|SizeOfCode                  : 0x200
G|SizeOfInitializedData       : 0x400
G|SizeOfUninitializedData     : 0x100
G|AddressOfEntryPoint         : 0x1010
G|BaseOfCode                  : 0x1000
G|BaseOfData                  : 0x2000
G|ImageBase                   : 0x10000000
G|SectionAlignment            : 0x1000
G|FileAlignment               : 0x200
G|OperatingSystemVersion      : 4.0
G|ImageVersion                : 1.2
G|SubsystemVersion            : 5.1
G|Win32VersionValue           : 0x0
G|SizeOfImage                 : 0x5000
G|SizeOfHeaders               : 0x400
G|CheckSum                    : 0xBEEF
G|Subsystem                   : 0x2 (WINDOWS_GUI)
G|DllCharacteristics          : 0x8000 (TERMINAL_SERVER_AWARE)
G|SizeOfStackReserve          : 0x100000
G|SizeOfStackCommit           : 0x1000
G|SizeOfHeapReserve           : 0x100000
G|SizeOfHeapCommit            : 0x1000
G|LoaderFlags                 : 0x0
G|NumberOfRvaAndSizes         : 0x10
G|
C|[ IMAGE_DATA_DIRECTORY ]
C|Directory Entries     VirtualAddress     Size     $
C|--------------------------------------------------
C|EXPORT                0x4000             0x81
C|IMPORT                0x3000             0x3C
C|RESOURCE              0x0                0x0
C|EXCEPTION             0x0                0x0
C|SECURITY              0x0                0x0
C|BASERELOC             0x0                0x0
C|DEBUG                 0x0                0x0
C|ARCHITECTURE          0x0                0x0
C|GLOBALPTR             0x0                0x0
C|TLS                   0x0                0x0
C|LOAD_CONFIG           0x0                0x0
C|IMPORT                0x0                0x0
C|IAT                   0x304C             0x18
C|IMPORT                0x0                0x0
C|DESCRIPTOR            0x0                0x0
C|
C|[ IMAGE_SECTION_HEADER ]
C|
C|NumberOfSections     : 4
C|
G| 1 Sction Name       : .text
G|VirtualSize          : 0x40       VirtualAddress       : 0x1000
G|SizeOfRawData        : 0x200      PointerToRawData     : 0x400
G|PointerToRelocations : 0x0        PointerToLinenumbers : 0x0
G|NumberOfRelocations  : 0x0        NumberOfLinenumbers  : 0x0
G|Characteristics      : 0x60000020
G|\tCODE
G|\tMEM_EXECUTE
G|\tMEM_READ
G|
G| 2 Sction Name       : .bss
G|VirtualSize          : 0x100      VirtualAddress       : 0x2000
G|SizeOfRawData        : 0x0        PointerToRawData     : 0x0
G|PointerToRelocations : 0x0        PointerToLinenumbers : 0x0
G|NumberOfRelocations  : 0x0        NumberOfLinenumbers  : 0x0
G|Characteristics      : 0xC0000080
G|\tUNINITIALIZED_DATA
G|\tMEM_READ
G|\tMEM_WRITE
G|
G| 3 Sction Name       : .idata
G|VirtualSize          : 0xAA       VirtualAddress       : 0x3000
G|SizeOfRawData        : 0x200      PointerToRawData     : 0x600
G|PointerToRelocations : 0x0        PointerToLinenumbers : 0x0
G|NumberOfRelocations  : 0x0        NumberOfLinenumbers  : 0x0
G|Characteristics      : 0xC0000040
G|\tINITIALIZED_DATA
G|\tMEM_READ
G|\tMEM_WRITE
G|
G| 4 Sction Name       : .edata
G|VirtualSize          : 0x81       VirtualAddress       : 0x4000
G|SizeOfRawData        : 0x200      PointerToRawData     : 0x800
G|PointerToRelocations : 0x0        PointerToLinenumbers : 0x0
G|NumberOfRelocations  : 0x0        NumberOfLinenumbers  : 0x0
G|Characteristics      : 0x40000040
G|\tINITIALIZED_DATA
G|\tMEM_READ
G|
C|[ Import Table ]
G|KERNEL32.dll
G|OriginalFirstThunk : 0x303C
G|TimeDateStamp      : 0x0
G|ForwarderChain     : 0x0
G|FirstThunk         : 0x304C
G|     282 ExitProcess <IAT 0x7C801D7B>
G|     693 GetProcAddress <IAT 0x3072>
G|      16 (N/A) <IAT 0x80000010>
G|
G|USER32.dll
G|OriginalFirstThunk : 0x0
G|TimeDateStamp      : 0xFFFFFFFF
G|ForwarderChain     : 0xFFFFFFFF
G|FirstThunk         : 0x305C
G|     643 MessageBoxA <IAT 0x3084>
G|
C|[ Export Table ]
C|Name                  : rich32.dll
C|Characteristics       : 0x0
C|TimeDateStamp         : 0x0 (Thu Jan 01 09:00:00 1970)
C|Version               : 1.0
C|Base                  : 0x1
C|NumberOfFunctions     : 0x5
C|NumberOfNames         : 0x3
C|AddressOfFunctions    : 0x4028
C|AddressOfNames        : 0x403C
C|AddressOfNameOrdinals : 0x4048
G|\tOrdinal  AddressOfFunction  FunctionOfName
G|\t      2  0x1020             (N/A)
G|\t      1  0x1010             Alpha
G|\t      4  0x406C             Beta <forward - KERNEL32.ExitProcess>
G|\t      5  0x1030             Gamma
G|
)";

// The same content laid out as PE32+. Thunks take 8 bytes instead of 4, so the six IAT slots
// (three imports and a terminator, then one and a terminator) fill 0x30 bytes, not 0x18, and
// USER32.dll's thunks start at 0x3060 + 4 * 8 = 0x3080. There is no BaseOfData line, as this
// header has no such field. ImageBase, SizeOfStackReserve and ExitProcess's IAT value need more
// than 32 bits, so a value cut short would show up here. In a raw string \t is two characters, a
// backslash and a t, so the rendered text must show tabs that way.
constexpr const char* kRich64Report = R"(H|Full Path : /fixtures/rich64.dll
H|File Name : rich64.dll
H|
C|[ IMAGE_FILE_HEADER ]
C|Machine              : 0x8664 (AMD64 (K8))
C|NumberOfSections     : 0x4
G|TimeDateStamp        : 0x4A5BC60C (Tue Jul 14 08:41:00 2009)
G|PointerToSymbolTable : 0x0
G|NumberOfSymbols      : 0x0
G|SizeOfOptionalHeader : 0xF0
G|Characteristics      : 0x2022
G|\tEXECUTABLE_IMAGE
G|\tLARGE_ADDRESS_AWARE
G|\tDLL
G|
C|[ IMAGE_OPTIONAL_HEADER ]
G|Magic                       : 0x20B (PE32+)
G|LinkerVersion               : 2.25
G|SizeOfCode                  : 0x200
G|SizeOfInitializedData       : 0x400
G|SizeOfUninitializedData     : 0x100
G|AddressOfEntryPoint         : 0x1010
G|BaseOfCode                  : 0x1000
G|ImageBase                   : 0x180000000
G|SectionAlignment            : 0x1000
G|FileAlignment               : 0x200
G|OperatingSystemVersion      : 4.0
G|ImageVersion                : 1.2
G|SubsystemVersion            : 5.1
G|Win32VersionValue           : 0x0
G|SizeOfImage                 : 0x5000
G|SizeOfHeaders               : 0x400
G|CheckSum                    : 0xBEEF
G|Subsystem                   : 0x2 (WINDOWS_GUI)
G|DllCharacteristics          : 0x8000 (TERMINAL_SERVER_AWARE)
G|SizeOfStackReserve          : 0x1000000000
G|SizeOfStackCommit           : 0x1000
G|SizeOfHeapReserve           : 0x100000
G|SizeOfHeapCommit            : 0x1000
G|LoaderFlags                 : 0x0
G|NumberOfRvaAndSizes         : 0x10
G|
C|[ IMAGE_DATA_DIRECTORY ]
C|Directory Entries     VirtualAddress     Size     $
C|--------------------------------------------------
C|EXPORT                0x4000             0x81
C|IMPORT                0x3000             0x3C
C|RESOURCE              0x0                0x0
C|EXCEPTION             0x0                0x0
C|SECURITY              0x0                0x0
C|BASERELOC             0x0                0x0
C|DEBUG                 0x0                0x0
C|ARCHITECTURE          0x0                0x0
C|GLOBALPTR             0x0                0x0
C|TLS                   0x0                0x0
C|LOAD_CONFIG           0x0                0x0
C|IMPORT                0x0                0x0
C|IAT                   0x3060             0x30
C|IMPORT                0x0                0x0
C|DESCRIPTOR            0x0                0x0
C|
C|[ IMAGE_SECTION_HEADER ]
C|
C|NumberOfSections     : 4
C|
G| 1 Sction Name       : .text
G|VirtualSize          : 0x40       VirtualAddress       : 0x1000
G|SizeOfRawData        : 0x200      PointerToRawData     : 0x400
G|PointerToRelocations : 0x0        PointerToLinenumbers : 0x0
G|NumberOfRelocations  : 0x0        NumberOfLinenumbers  : 0x0
G|Characteristics      : 0x60000020
G|\tCODE
G|\tMEM_EXECUTE
G|\tMEM_READ
G|
G| 2 Sction Name       : .bss
G|VirtualSize          : 0x100      VirtualAddress       : 0x2000
G|SizeOfRawData        : 0x0        PointerToRawData     : 0x0
G|PointerToRelocations : 0x0        PointerToLinenumbers : 0x0
G|NumberOfRelocations  : 0x0        NumberOfLinenumbers  : 0x0
G|Characteristics      : 0xC0000080
G|\tUNINITIALIZED_DATA
G|\tMEM_READ
G|\tMEM_WRITE
G|
G| 3 Sction Name       : .idata
G|VirtualSize          : 0xD6       VirtualAddress       : 0x3000
G|SizeOfRawData        : 0x200      PointerToRawData     : 0x600
G|PointerToRelocations : 0x0        PointerToLinenumbers : 0x0
G|NumberOfRelocations  : 0x0        NumberOfLinenumbers  : 0x0
G|Characteristics      : 0xC0000040
G|\tINITIALIZED_DATA
G|\tMEM_READ
G|\tMEM_WRITE
G|
G| 4 Sction Name       : .edata
G|VirtualSize          : 0x81       VirtualAddress       : 0x4000
G|SizeOfRawData        : 0x200      PointerToRawData     : 0x800
G|PointerToRelocations : 0x0        PointerToLinenumbers : 0x0
G|NumberOfRelocations  : 0x0        NumberOfLinenumbers  : 0x0
G|Characteristics      : 0x40000040
G|\tINITIALIZED_DATA
G|\tMEM_READ
G|
C|[ Import Table ]
G|KERNEL32.dll
G|OriginalFirstThunk : 0x3040
G|TimeDateStamp      : 0x0
G|ForwarderChain     : 0x0
G|FirstThunk         : 0x3060
G|     282 ExitProcess <IAT 0x7FFE12345678>
G|     693 GetProcAddress <IAT 0x309E>
G|      16 (N/A) <IAT 0x8000000000000010>
G|
G|USER32.dll
G|OriginalFirstThunk : 0x0
G|TimeDateStamp      : 0xFFFFFFFF
G|ForwarderChain     : 0xFFFFFFFF
G|FirstThunk         : 0x3080
G|     643 MessageBoxA <IAT 0x30B0>
G|
C|[ Export Table ]
C|Name                  : rich64.dll
C|Characteristics       : 0x0
C|TimeDateStamp         : 0x0 (Thu Jan 01 09:00:00 1970)
C|Version               : 1.0
C|Base                  : 0x1
C|NumberOfFunctions     : 0x5
C|NumberOfNames         : 0x3
C|AddressOfFunctions    : 0x4028
C|AddressOfNames        : 0x403C
C|AddressOfNameOrdinals : 0x4048
G|\tOrdinal  AddressOfFunction  FunctionOfName
G|\t      2  0x1020             (N/A)
G|\t      1  0x1010             Alpha
G|\t      4  0x406C             Beta <forward - KERNEL32.ExitProcess>
G|\t      5  0x1030             Gamma
G|
)";

// The import rows need both thunk tables. ExitProcess keeps its name although its IAT slot holds
// 0x7C801D7B, so the name has to come from the table at OriginalFirstThunk. USER32.dll has 0
// there, so MessageBoxA can only be found through FirstThunk, whose slot still holds 0x3084, the
// address of its hint and name. The slot 0x80000010 has its top bit set, which makes it an import
// by ordinal: the low 16 bits give 16 and the name is (N/A).
TEST(WholeReport, Pe32) {
  // The import addresses in the expected text follow from the sizes of the tables: three
  // descriptors of 20 bytes, the last one the terminator, fill 0x3C bytes, so the first thunks are
  // at 0x303C. Four thunks of 4 bytes lead to the IAT at 0x304C, and four more to USER32.dll's
  // slots at 0x305C. Adding an import to the fixture moves all that follows.
  const PeImage image = RichFixture(Layout::Pe32).build();
  // The path shows up in the Full Path line and in the window title, the third argument in the
  // File Name line. The Name line of the export table is different: it shows the name stored in
  // the image, so it follows the fixture and not these arguments.
  const Analysis a = Analyze(image.bytes, "/fixtures/rich32.dll", "rich32.dll");
  // One comparison covers wording, colours, blank lines and order. The export rows are not sorted
  // by ordinal: 2, which has no name, comes first, then the named ones as Alpha, Beta and Gamma.
  // Ordinal 3 has no row although NumberOfFunctions is 5. Beta's address 0x406C lies inside the
  // export directory, which runs from 0x4000 for 0x81 bytes, so it points to a forwarder string
  // and not to code.
  EXPECT_EQ(a.text(), kRich32Report);
  // Checked apart from the text, which does not say by itself how the analysis ended.
  EXPECT_TRUE(a.read());
  EXPECT_TRUE(a.host.errorBoxes.empty());
  // Comparing the whole vector also fails on a second title, or on none; the title carries the
  // full path, not the bare file name.
  EXPECT_EQ(a.host.titles, std::vector<std::string>{kCaption + " : /fixtures/rich32.dll"});
  // Exactly one clear is expected for one analysis, which the final text alone would not prove.
  EXPECT_EQ(a.sink.clears, 1);
}

// Takes the other layout through the same steps. The window title and the number of clears are
// checked in the Pe32 test only.
TEST(WholeReport, Pe32Plus) {
  // The IAT's six slots end at 0x3060 + 0x30 = 0x3090, where the hints and names begin.
  // ExitProcess takes 2 bytes of hint and 12 of name with its zero, so GetProcAddress is at
  // 0x309E, the value in its slot. Its 17 bytes are padded to 18, which puts MessageBoxA at
  // 0x30B0.
  const PeImage image = RichFixture(Layout::Pe32Plus).build();
  const Analysis a = Analyze(image.bytes, "/fixtures/rich64.dll", "rich64.dll");
  // The ordinal flag is bit 63 in this layout: 0x8000000000000010 must still give ordinal 16, and
  // a test of bit 31 would miss it. The directory table has 15 rows although NumberOfRvaAndSizes
  // is 0x10, as the format's last entry is reserved and gets no row. Times are shown nine hours
  // ahead of UTC, so the export table's stamp of 0 reads 09:00:00.
  EXPECT_EQ(a.text(), kRich64Report);
  EXPECT_TRUE(a.read());
  EXPECT_TRUE(a.host.errorBoxes.empty());
}

}  // namespace
}  // namespace vantrel::testing
