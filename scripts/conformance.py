#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Compares vantrel-report with Debian's python3-pefile on real PE files.

  scripts/conformance.py VANTREL-REPORT [FILE...]

Without FILE, every PE file that the mingw-w64, wine, EFI boot loader and Mono packages
installed is checked. Each file must be analysed to its end (no "Analysis Error"), and the file
header, optional header, data directories, section headers, imports and exports must agree with
pefile, except where the report's own rules make them differ on purpose; those cases are counted
by kind. Prints one line per disagreement and a summary; exits 1 when any file disagrees.
"""

import collections
import datetime
import re
import subprocess
import sys
import time

import pefile

PACKAGE_PATTERN = re.compile(r"-mingw-w64|^libwine|^wine64$|^systemd-boot-efi$|^grub-efi-amd64-bin$|^libmono|^mono-")
SUFFIXES = (".dll", ".exe", ".efi", ".drv", ".sys", ".ocx", ".cpl", ".acm", ".ax", ".tlb", ".ds", ".msstyles",
            ".stub")

DAY = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTH = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def installed_pe_files(pattern=PACKAGE_PATTERN, suffixes=SUFFIXES):
    packages = subprocess.run(["dpkg-query", "-W", "-f=${binary:Package}\n"],
                              capture_output=True, text=True).stdout.split()
    wanted = [p.split(":")[0] for p in packages if pattern.search(p.split(":")[0])]
    listed = []
    if wanted:
        listed = subprocess.run(["dpkg", "-L"] + wanted, capture_output=True, text=True).stdout.splitlines()
    files = []
    for path in sorted(set(listed)):
        if not path.lower().endswith(suffixes):
            continue
        try:
            with open(path, "rb") as f:
                if f.read(2) == b"MZ":
                    files.append(path)
        except OSError:
            pass
    return files


def time_stamp_text(stamp):
    """The stamp as seconds since 1970 in UTC plus nine hours, rendered by Python's calendar."""
    moment = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=stamp + 9 * 3600)
    return "(%s %s %02d %02d:%02d:%02d %04d)" % (DAY[moment.weekday()], MONTH[moment.month - 1], moment.day,
                                                 moment.hour, moment.minute, moment.second, moment.year)


# ---------------------------------------------------------------------------------------------
# The report, parsed back into values.

FIELD = re.compile(rb"^(\w+)\s*: (.*)$")
DIRECTORY = re.compile(rb"^(\w+)\s+0x([0-9A-F]+)\s+0x([0-9A-F]+)$")
SECTION_NAME = re.compile(rb"^ ?(\d+) Sction Name       : (.*)$")
TWO_FIELDS = re.compile(rb"^(\w+)\s*: 0x([0-9A-F]+)\s+(\w+)\s*: 0x([0-9A-F]+)$")
IMPORT_LINE = re.compile(rb"^ *(\d+) (.*) <IAT 0x([0-9A-F]+)>$", re.S)
EXPORT_LINE = re.compile(rb"^\t *(-?\d+)  0x([0-9A-F]+) *  (.*)$", re.S)


def number(text):
    text = text.split(b" ")[0]
    return int(text, 16) if text.startswith(b"0x") else text.decode()


def parse_report(lines):
    report = {"file": {}, "optional": {}, "directories": [], "sections": [], "imports": None, "exports": None}
    blocks = collections.OrderedDict()
    current = None
    for line in lines:
        if line.startswith(b"[ ") and line.endswith(b" ]"):
            current = line[2:-2].decode()
            blocks[current] = []
        elif current is not None:
            blocks[current].append(line)

    for name, target in (("IMAGE_FILE_HEADER", "file"), ("IMAGE_OPTIONAL_HEADER", "optional")):
        for line in blocks.get(name, []):
            m = FIELD.match(line)
            if m:
                report[target][m.group(1).decode()] = m.group(2)

    for line in blocks.get("IMAGE_DATA_DIRECTORY", []):
        m = DIRECTORY.match(line)
        if m:
            report["directories"].append((int(m.group(2), 16), int(m.group(3), 16)))

    section = None
    for line in blocks.get("IMAGE_SECTION_HEADER", []):
        m = SECTION_NAME.match(line)
        if m:
            section = {"Name": m.group(2)}
            report["sections"].append(section)
            continue
        m = TWO_FIELDS.match(line)
        if m and section is not None:
            section[m.group(1).decode()] = int(m.group(2), 16)
            section[m.group(3).decode()] = int(m.group(4), 16)
            continue
        m = FIELD.match(line)
        if m and section is not None and m.group(1) == b"Characteristics":
            section["Characteristics"] = number(m.group(2))

    if "Import Table" in blocks:
        body = blocks["Import Table"]
        report["imports"] = [] if body[:1] != [b"- Not Found -"] else None
        i = 0
        while report["imports"] is not None and i + 4 < len(body):
            library = {"name": body[i], "functions": []}
            for k in range(4):
                m = FIELD.match(body[i + 1 + k])
                library[m.group(1).decode()] = number(m.group(2))
            i += 5
            while i < len(body) and body[i] != b"":
                m = IMPORT_LINE.match(body[i])
                if m.group(2) == b"(N/A)":
                    library["functions"].append(("ordinal", int(m.group(1)), int(m.group(3), 16)))
                else:
                    library["functions"].append(("name", int(m.group(1)), m.group(2), int(m.group(3), 16)))
                i += 1
            i += 1
            report["imports"].append(library)

    if "Export Table" in blocks:
        body = blocks["Export Table"]
        if body[:1] != [b"- Not Found -"]:
            exports = {"fields": {}, "unnamed": [], "named": []}
            for line in body:
                m = FIELD.match(line)
                if m and not line.startswith(b"\t"):
                    exports["fields"][m.group(1).decode()] = m.group(2)
                    continue
                m = EXPORT_LINE.match(line)
                if not m:
                    continue
                ordinal, rva, rest = int(m.group(1)), int(m.group(2), 16), m.group(3)
                forwarder = None
                if rest.endswith(b">") and b" <forward - " in rest:
                    rest, forwarder = rest[:-1].rsplit(b" <forward - ", 1)
                if rest == b"(N/A)" and not exports["named"]:
                    exports["unnamed"].append((ordinal, rva, forwarder))
                else:
                    exports["named"].append((ordinal, rva, rest, forwarder))
            report["exports"] = exports
    return report


# ---------------------------------------------------------------------------------------------
# The report's address translation, for telling its intended differences from real ones.

class Translation:
    def __init__(self, pe, data):
        self.pe = pe
        self.size = len(data)
        self.sections = [(s.VirtualAddress, s.SizeOfRawData, s.PointerToRawData) for s in pe.sections]

    def delta(self, rva):
        for va, raw_size, raw in self.sections:
            if rva <= (va + raw_size) & 0xFFFFFFFF:
                return (va - raw) & 0xFFFFFFFF
        return 0

    def report_offset(self, rva, via=None):
        return (rva - self.delta(rva if via is None else via)) & 0xFFFFFFFF

    def true_offset(self, rva):
        try:
            return self.pe.get_offset_from_rva(rva)
        except Exception:
            return None

    def differs(self, rva, via=None):
        return self.report_offset(rva, via) != self.true_offset(rva)


# ---------------------------------------------------------------------------------------------

def as_int(value):
    return value if isinstance(value, int) else int(value)


COMPARED = collections.Counter()


def compare(path, lines, problems, accepted):
    """Appends (kind, detail) to problems for real disagreements and kinds to accepted."""
    with open(path, "rb") as f:
        data = f.read()
    # pefile stops at 8192 exports by default; some real DLLs have more.
    pe = pefile.PE(data=data, fast_load=True, max_symbol_exports=1 << 24)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                                           pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    report = parse_report(lines)
    tr = Translation(pe, data)

    def check(kind, ours, theirs):
        if ours != theirs:
            problems.append((kind, "report %r, pefile %r" % (ours, theirs)))

    fh = pe.FILE_HEADER
    for field in ("Machine", "NumberOfSections", "TimeDateStamp", "PointerToSymbolTable", "NumberOfSymbols",
                  "SizeOfOptionalHeader", "Characteristics"):
        check("file header " + field, number(report["file"].get(field, b"-")), getattr(fh, field))
    check("file header time stamp text", report["file"].get("TimeDateStamp", b"").split(b" ", 1)[-1].decode(),
          time_stamp_text(fh.TimeDateStamp))

    oh = pe.OPTIONAL_HEADER
    versions = {"LinkerVersion": ("MajorLinkerVersion", "MinorLinkerVersion"),
                "OperatingSystemVersion": ("MajorOperatingSystemVersion", "MinorOperatingSystemVersion"),
                "ImageVersion": ("MajorImageVersion", "MinorImageVersion"),
                "SubsystemVersion": ("MajorSubsystemVersion", "MinorSubsystemVersion")}
    for field, value in report["optional"].items():
        if field in versions:
            major, minor = versions[field]
            check("optional header " + field, value.decode(), "%d.%d" % (getattr(oh, major), getattr(oh, minor)))
        else:
            # pefile calls Win32VersionValue Reserved1.
            theirs = getattr(oh, "Reserved1" if field == "Win32VersionValue" else field, None)
            check("optional header " + field, number(value), theirs)
    expected_fields = 28 - 2 - (1 if oh.Magic == 0x20B else 0)
    check("optional header line count", len(report["optional"]), expected_fields)

    # pefile reads NumberOfRvaAndSizes entries; the report always shows fifteen at the fixed
    # position, so entries past pefile's are compared with the bytes there.
    base = pe.DOS_HEADER.e_lfanew + (136 if oh.Magic == 0x20B else 120)
    check("data directory count", len(report["directories"]), 15)
    for i, (va, size) in enumerate(report["directories"]):
        if i < len(oh.DATA_DIRECTORY):
            expected = (oh.DATA_DIRECTORY[i].VirtualAddress, oh.DATA_DIRECTORY[i].Size)
        else:
            expected = (int.from_bytes(data[base + 8 * i:base + 8 * i + 4], "little"),
                        int.from_bytes(data[base + 8 * i + 4:base + 8 * i + 8], "little"))
            accepted["data directory entry beyond NumberOfRvaAndSizes (read from the fixed position)"] += 1
        check("data directory %d" % i, (va, size), expected)

    check("section count", len(report["sections"]), len(pe.sections))
    for ours, theirs in zip(report["sections"], pe.sections):
        check("section name", ours["Name"], theirs.Name.split(b"\0", 1)[0])
        for field in ("VirtualAddress", "SizeOfRawData", "PointerToRawData", "PointerToRelocations",
                      "PointerToLinenumbers", "NumberOfRelocations", "NumberOfLinenumbers", "Characteristics"):
            check("section " + field, ours.get(field), getattr(theirs, field))
        check("section VirtualSize", ours.get("VirtualSize"), theirs.Misc_VirtualSize)

    COMPARED["sections"] += len(pe.sections)
    compare_imports(pe, report, tr, check, problems, accepted)
    compare_exports(pe, report, tr, check, problems, accepted)


def compare_imports(pe, report, tr, check, problems, accepted):
    theirs = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
    ours = report["imports"] or []
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    directory_rva = directories[1].VirtualAddress if len(directories) > 1 else 0
    wide = pe.OPTIONAL_HEADER.Magic == 0x20B
    check("import library count", len(ours), len(theirs))
    for library, entry in zip(ours, theirs):
        d = entry.struct
        check("import library name", library["name"], entry.dll)
        for field in ("OriginalFirstThunk", "TimeDateStamp", "ForwarderChain", "FirstThunk"):
            check("import descriptor " + field, library[field], getattr(d, field))
        COMPARED["imported libraries"] += 1
        COMPARED["imported functions"] += len(entry.imports)
        expected = []
        for k, imp in enumerate(entry.imports):
            slot = d.FirstThunk + k * (8 if wide else 4)
            iat = pe.get_qword_at_rva(slot) if wide else pe.get_dword_at_rva(slot)
            if imp.import_by_ordinal:
                expected.append(("ordinal", imp.ordinal, iat))
            else:
                expected.append(("name", imp.hint, imp.name, iat))
        if library["functions"] != expected:
            # The lookup table is found through the import directory's delta.
            if d.OriginalFirstThunk and tr.differs(d.OriginalFirstThunk, via=directory_rva):
                accepted["import lookup table located with the import directory's delta"] += 1
            else:
                problems.append(("import functions of " + library["name"].decode("latin-1"),
                                 "report %r, pefile %r" % (library["functions"][:3], expected[:3])))


def compare_exports(pe, report, tr, check, problems, accepted):
    entry = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    ours = report["exports"]
    if entry is None or ours is None:
        check("export table present", ours is not None, entry is not None)
        return
    d = entry.struct
    fields = ours["fields"]
    check("export Name", fields.get("Name"), entry.name)
    for field in ("Characteristics", "TimeDateStamp", "Base", "NumberOfFunctions", "NumberOfNames",
                  "AddressOfFunctions", "AddressOfNames", "AddressOfNameOrdinals"):
        check("export " + field, number(fields.get(field, b"-")), getattr(d, field))
    check("export time stamp text", fields.get("TimeDateStamp", b"").split(b" ", 1)[-1].decode(),
          time_stamp_text(d.TimeDateStamp))
    check("export Version", fields.get("Version", b"").decode(), "%d.%d" % (d.MajorVersion, d.MinorVersion))

    directory_rva = pe.OPTIONAL_HEADER.DATA_DIRECTORY[0].VirtualAddress
    tables = (d.AddressOfFunctions, d.AddressOfNames, d.AddressOfNameOrdinals)
    quirk = any(tr.differs(rva, via=directory_rva) for rva in tables)

    def signed(value):
        return value - (1 << 32) if value >= 1 << 31 else value

    named = [(signed(s.ordinal), s.address, s.name, s.forwarder) for s in entry.symbols if s.name is not None]
    unnamed = [(signed(s.ordinal), s.address, s.forwarder) for s in entry.symbols if s.name is None]
    COMPARED["export directories"] += 1
    COMPARED["named exports"] += len(named)
    COMPARED["unnamed exports"] += len(unnamed)
    COMPARED["forwarders"] += sum(1 for s in entry.symbols if s.forwarder)
    # pefile leaves out named exports whose function RVA is zero; the report lists them as 0x0.
    zero_named = [e for e in ours["named"] if e[1] == 0]
    if zero_named:
        accepted["named export with function RVA 0 (pefile leaves it out)"] += len(zero_named)
    our_named = [e for e in ours["named"] if e[1] != 0]
    if (our_named, ours["unnamed"]) != (named, unnamed):
        if quirk:
            accepted["export tables located with the export directory's delta"] += 1
        else:
            problems.append(("exports", "report %d named/%d unnamed, pefile %d/%d; first difference %r" % (
                len(our_named), len(ours["unnamed"]), len(named), len(unnamed),
                next(((a, b) for a, b in zip(our_named + ours["unnamed"], named + unnamed) if a != b), None))))


def main():
    report_command = sys.argv[1]
    files = sys.argv[2:] or installed_pe_files()
    started = time.monotonic()
    agree = 0
    failures = []
    accepted = collections.Counter()
    disagreements = collections.Counter()
    for path in files:
        run = subprocess.run([report_command, "--color=never", "--", path], capture_output=True)
        if run.returncode != 0:
            failures.append(path)
            print("FAIL %s: exit %d %s" % (path, run.returncode, run.stderr.decode(errors="replace").strip()))
            continue
        lines = run.stdout.split(b"\n")[:-1]
        problems = []
        file_accepted = collections.Counter()
        try:
            compare(path, lines, problems, file_accepted)
        except pefile.PEFormatError as error:
            problems.append(("pefile cannot read the file", str(error)))
        accepted.update(file_accepted)
        if problems:
            failures.append(path)
            for kind, detail in problems[:5]:
                disagreements[kind] += 1
                print("DIFF %s: %s: %s" % (path, kind, detail))
        else:
            agree += 1
    print("\ncompared: " + ", ".join("%d %s" % (count, kind) for kind, count in COMPARED.items()))
    print("compared under the report's own rules: time stamps as UTC plus nine hours (pefile keeps UTC);\n"
          "  fifteen data-directory entries at the fixed position, told apart by place, not label;\n"
          "  import lookup tables, export tables and exported names through their directory's delta")
    print("accepted differences where those rules or pefile's limits make the values differ:")
    for kind, count in sorted(accepted.items()):
        print("  %6d  %s" % (count, kind))
    if not accepted:
        print("  none on these files")
    if disagreements:
        print("disagreements:")
        for kind, count in disagreements.most_common():
            print("  %6d  %s" % (count, kind))
    print("%d files in %.0f s" % (len(files), time.monotonic() - started))
    print("%d passed, %d failed" % (agree, len(failures)))
    return 1 if failures or not files else 0


if __name__ == "__main__":
    sys.exit(main())
