// A hundred rules of the kinds analysts keep: API names (ascii, wide, nocase), byte patterns
// with wildcards and jumps, regular expressions, and conditions on the pe module.
import "pe"

rule api_000_VirtualAlloc { strings: $a = "VirtualAlloc" ascii wide nocase $b = "VirtualProtect" ascii wide condition: any of them }
rule api_001_CreateRemoteThread { strings: $a = "CreateRemoteThread" ascii wide nocase $b = "WriteProcessMemory" ascii wide condition: any of them }
rule api_002_ReadProcessMemory { strings: $a = "ReadProcessMemory" ascii wide nocase $b = "LoadLibraryA" ascii wide condition: any of them }
rule api_003_LoadLibraryW { strings: $a = "LoadLibraryW" ascii wide nocase $b = "GetProcAddress" ascii wide condition: any of them }
rule api_004_CreateFileW { strings: $a = "CreateFileW" ascii wide nocase $b = "CreateFileA" ascii wide condition: any of them }
rule api_005_RegOpenKeyExW { strings: $a = "RegOpenKeyExW" ascii wide nocase $b = "RegSetValueExW" ascii wide condition: any of them }
rule api_006_InternetOpenA { strings: $a = "InternetOpenA" ascii wide nocase $b = "InternetConnectW" ascii wide condition: any of them }
rule api_007_HttpSendRequestW { strings: $a = "HttpSendRequestW" ascii wide nocase $b = "WinExec" ascii wide condition: any of them }
rule api_008_ShellExecuteW { strings: $a = "ShellExecuteW" ascii wide nocase $b = "CreateProcessW" ascii wide condition: any of them }
rule api_009_OpenProcess { strings: $a = "OpenProcess" ascii wide nocase $b = "NtQueryInformationProcess" ascii wide condition: any of them }
rule api_010_IsDebuggerPresent { strings: $a = "IsDebuggerPresent" ascii wide nocase $b = "CheckRemoteDebuggerPresent" ascii wide condition: any of them }
rule api_011_OutputDebugStringA { strings: $a = "OutputDebugStringA" ascii wide nocase $b = "GetTickCount" ascii wide condition: any of them }
rule api_012_QueryPerformanceCounter { strings: $a = "QueryPerformanceCounter" ascii wide nocase $b = "CryptAcquireContextW" ascii wide condition: any of them }
rule api_013_CryptEncrypt { strings: $a = "CryptEncrypt" ascii wide nocase $b = "CryptDecrypt" ascii wide condition: any of them }
rule api_014_SetWindowsHookExW { strings: $a = "SetWindowsHookExW" ascii wide nocase $b = "GetAsyncKeyState" ascii wide condition: any of them }
rule api_015_FindFirstFileW { strings: $a = "FindFirstFileW" ascii wide nocase $b = "FindNextFileW" ascii wide condition: any of them }
rule api_016_DeleteFileW { strings: $a = "DeleteFileW" ascii wide nocase $b = "MoveFileExW" ascii wide condition: any of them }
rule api_017_CreateServiceW { strings: $a = "CreateServiceW" ascii wide nocase $b = "StartServiceW" ascii wide condition: any of them }
rule api_018_OpenSCManagerW { strings: $a = "OpenSCManagerW" ascii wide nocase $b = "WSAStartup" ascii wide condition: any of them }
rule api_019_connect { strings: $a = "connect" ascii wide nocase $b = "recv" ascii wide condition: any of them }
rule api_020_send { strings: $a = "send" ascii wide nocase $b = "gethostbyname" ascii wide condition: any of them }
rule api_021_URLDownloadToFileW { strings: $a = "URLDownloadToFileW" ascii wide nocase $b = "CoCreateInstance" ascii wide condition: any of them }
rule api_022_SysAllocString { strings: $a = "SysAllocString" ascii wide nocase $b = "RtlMoveMemory" ascii wide condition: any of them }
rule api_023_HeapAlloc { strings: $a = "HeapAlloc" ascii wide nocase $b = "HeapFree" ascii wide condition: any of them }
rule api_024_GetModuleHandleW { strings: $a = "GetModuleHandleW" ascii wide nocase $b = "GetModuleFileNameW" ascii wide condition: any of them }
rule api_025_MapViewOfFile { strings: $a = "MapViewOfFile" ascii wide nocase $b = "CreateFileMappingW" ascii wide condition: any of them }
rule api_026_UnmapViewOfFile { strings: $a = "UnmapViewOfFile" ascii wide nocase $b = "SetFilePointerEx" ascii wide condition: any of them }
rule api_027_DeviceIoControl { strings: $a = "DeviceIoControl" ascii wide nocase $b = "NtCreateFile" ascii wide condition: any of them }
rule api_028_ZwQuerySystemInformation { strings: $a = "ZwQuerySystemInformation" ascii wide nocase $b = "LdrLoadDll" ascii wide condition: any of them }
rule api_029_RtlCreateUserThread { strings: $a = "RtlCreateUserThread" ascii wide nocase $b = "AdjustTokenPrivileges" ascii wide condition: any of them }
rule api_030_LookupPrivilegeValueW { strings: $a = "LookupPrivilegeValueW" ascii wide nocase $b = "OpenProcessToken" ascii wide condition: any of them }
rule api_031_ImpersonateLoggedOnUser { strings: $a = "ImpersonateLoggedOnUser" ascii wide nocase $b = "CreateMutexW" ascii wide condition: any of them }
rule api_032_WaitForSingleObject { strings: $a = "WaitForSingleObject" ascii wide nocase $b = "Sleep" ascii wide condition: any of them }
rule api_033_ExitProcess { strings: $a = "ExitProcess" ascii wide nocase $b = "TerminateProcess" ascii wide condition: any of them }
rule api_034_GetSystemInfo { strings: $a = "GetSystemInfo" ascii wide nocase $b = "GetVersionExW" ascii wide condition: any of them }
rule api_035_EnumProcesses { strings: $a = "EnumProcesses" ascii wide nocase $b = "Process32FirstW" ascii wide condition: any of them }
rule api_036_Process32NextW { strings: $a = "Process32NextW" ascii wide nocase $b = "CreateToolhelp32Snapshot" ascii wide condition: any of them }
rule api_037_SetUnhandledExceptionFilter { strings: $a = "SetUnhandledExceptionFilter" ascii wide nocase $b = "AddVectoredExceptionHandler" ascii wide condition: any of them }
rule api_038_TlsAlloc { strings: $a = "TlsAlloc" ascii wide nocase $b = "FlsAlloc" ascii wide condition: any of them }
rule api_039_GetEnvironmentVariableW { strings: $a = "GetEnvironmentVariableW" ascii wide nocase $b = "ExpandEnvironmentStringsW" ascii wide condition: any of them }
rule bytes_040 { strings: $h = { 55 8B EC 83 EC ?? } condition: #h > 2 }
rule bytes_041 { strings: $h = { 48 89 5C 24 ?? 57 } condition: #h > 2 }
rule bytes_042 { strings: $h = { E8 ?? ?? ?? ?? 85 C0 74 } condition: #h > 2 }
rule bytes_043 { strings: $h = { FF 15 ?? ?? ?? ?? 85 C0 } condition: #h > 2 }
rule bytes_044 { strings: $h = { 48 83 EC ?? 48 8B ?? 48 } condition: #h > 2 }
rule bytes_045 { strings: $h = { 33 C0 C3 CC } condition: #h > 2 }
rule bytes_046 { strings: $h = { 64 A1 30 00 00 00 } condition: #h > 2 }
rule bytes_047 { strings: $h = { 65 48 8B 04 25 60 00 00 00 } condition: #h > 2 }
rule bytes_048 { strings: $h = { B8 ?? ?? ?? ?? 0F 05 } condition: #h > 2 }
rule bytes_049 { strings: $h = { 0F 31 48 C1 E2 20 } condition: #h > 2 }
rule bytes_050 { strings: $h = { 6A 00 6A 00 6A 00 FF 15 } condition: #h > 2 }
rule bytes_051 { strings: $h = { 48 8D 0D ?? ?? ?? ?? E8 } condition: #h > 2 }
rule bytes_052 { strings: $h = { 8B FF 55 8B EC } condition: #h > 2 }
rule bytes_053 { strings: $h = { C7 45 ?? ?? ?? ?? ?? C7 45 } condition: #h > 2 }
rule bytes_054 { strings: $h = { 4D 5A 90 00 03 00 00 00 } condition: #h > 2 }
rule bytes_055 { strings: $h = { 48 31 C0 [2-8] C3 } condition: #h > 2 }
rule bytes_056 { strings: $h = { E9 ?? ?? ?? ?? CC CC CC } condition: #h > 2 }
rule bytes_057 { strings: $h = { F3 AB 5F 5E } condition: #h > 2 }
rule bytes_058 { strings: $h = { 41 57 41 56 41 55 41 54 } condition: #h > 2 }
rule bytes_059 { strings: $h = { 0F 1F 44 00 00 48 } condition: #h > 2 }
rule text_060 { strings: $r = /https?:\/\/[a-z0-9.\-]{4,40}\// condition: $r }
rule text_061 { strings: $r = /[A-Za-z]:\\\\Windows\\\\[A-Za-z0-9]{3,16}/ condition: $r }
rule text_062 { strings: $r = /\.pdb\x00/ condition: $r }
rule text_063 { strings: $r = /[A-Za-z0-9+\/]{60}==/ condition: $r }
rule text_064 { strings: $r = /Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run/ condition: $r }
rule text_065 { strings: $r = /[a-z]{5,12}\.(dll|exe|sys)/ condition: $r }
rule text_066 { strings: $r = /\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}/ condition: $r }
rule text_067 { strings: $r = /cmd\.exe \/c/ condition: $r }
rule text_068 { strings: $r = /powershell(\.exe)? -[a-z]+/ condition: $r }
rule text_069 { strings: $r = /\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}:\d{2,5}/ condition: $r }
rule text_070 { strings: $r = /Mozilla\/[45]\.0 \(/ condition: $r }
rule text_071 { strings: $r = /wine_[a-z_]{4,24}/ condition: $r }
rule text_072 { strings: $r = /Nt[A-Z][a-z]+[A-Z][a-z]+/ condition: $r }
rule text_073 { strings: $r = /Rtl[A-Z][a-z]{3,}/ condition: $r }
rule text_074 { strings: $r = /version [0-9]+\.[0-9]+/ nocase condition: $r }
rule pe_075 { condition: pe.imports("kernel32.dll", "VirtualAlloc") }
rule pe_076 { condition: pe.imports("ntdll.dll") }
rule pe_077 { condition: pe.number_of_sections > 8 }
rule pe_078 { condition: pe.exports("DllRegisterServer") }
rule pe_079 { condition: pe.is_dll() and pe.number_of_exports > 200 }
rule pe_080 { condition: pe.machine == pe.MACHINE_AMD64 and pe.subsystem == pe.SUBSYSTEM_WINDOWS_GUI }
rule pe_081 { condition: pe.timestamp < 1000000000 }
rule pe_082 { condition: for any s in pe.sections : (s.name == ".rsrc" and s.raw_data_size > 100000) }
rule pe_083 { condition: pe.number_of_resources > 20 }
rule pe_084 { condition: pe.imports("advapi32.dll", "RegSetValueExW") }
rule pe_085 { condition: pe.imports("ws2_32.dll") }
rule pe_086 { condition: pe.imports("user32.dll", "SetWindowsHookExW") }
rule pe_087 { condition: for any s in pe.sections : (s.characteristics & pe.SECTION_MEM_WRITE and s.characteristics & pe.SECTION_MEM_EXECUTE) }
rule pe_088 { condition: pe.entry_point == 0 }
rule pe_089 { condition: pe.characteristics & pe.RELOCS_STRIPPED }
rule header_090 { condition: filesize > 2MB and uint16(0) == 0x5A4D }
rule header_091 { condition: uint32(uint32(0x3C)) == 0x00004550 and filesize < 32KB }
rule header_092 { condition: uint16(0) == 0x5A4D and uint16(uint32(0x3C) + 4) == 0x8664 }
rule header_093 { condition: filesize > 500KB and filesize < 600KB }
rule header_094 { condition: uint8(0x40) == 0x0E }
rule header_095 { condition: uint32(0x3C) > 0x100 }
rule header_096 { condition: uint16(uint32(0x3C) + 0x16) & 0x2000 }
rule header_097 { condition: uint16(uint32(0x3C) + 6) > 10 }
rule header_098 { condition: filesize % 512 != 0 }
rule header_099 { condition: uint32(uint32(0x3C) + 8) == 0 }
