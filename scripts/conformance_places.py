#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Compares the places of the report's fields (`vantrel-report --fields --json`) with python3-pefile.

  scripts/conformance_places.py [-j N] VANTREL-REPORT [FILE...]

Without FILE, every PE file of the conformance packages is checked (the files that
scripts/conformance_blocks.py reads). For each field of the report's own blocks (file header,
optional header, data directories, section headers, import descriptors and their functions,
export directory and exports), the file offset and size the report read it from must be those
pefile gives for the same structure field: its structures' file offset plus the field's offset in
their format, the offsets of its import and export entries, and its RVA-to-offset translation for
the strings and table entries it leaves without one. Only places that both sides give are
compared.

The report finds the import lookup table and the export tables through their directory's delta
and translates every other RVA with its own rule (the first section whose raw end reaches the
RVA); pefile maps RVAs its own way. Where the report's offset is the one its rule gives and
pefile's differs, the difference is counted with that reason; any other difference is a
disagreement. Prints a table per block (fields compared, agreed, known differences by reason,
disagreements) with examples; exits 1 when any place disagrees or a file cannot be analysed.
"""

import collections
import json
import multiprocessing
import os
import re
import struct
import subprocess
import sys
import time

import pefile

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts in the source tree
import conformance  # noqa: E402
import conformance_blocks  # noqa: E402

BLOCKS = ("file_header", "optional_header", "data_directories", "sections", "import_details", "import functions",
          "export_directory", "export_details")
EXAMPLES = 3

FILE_HEADER = {
    "machine": "Machine", "number_of_sections": "NumberOfSections", "timestamp": "TimeDateStamp",
    "timestamp_utc": "TimeDateStamp", "pointer_to_symbol_table": "PointerToSymbolTable",
    "number_of_symbols": "NumberOfSymbols", "size_of_optional_header": "SizeOfOptionalHeader",
    "characteristics": "Characteristics", "characteristics_flags": "Characteristics",
}
OPTIONAL_HEADER = {
    "magic": "Magic", "major_linker_version": "MajorLinkerVersion", "minor_linker_version": "MinorLinkerVersion",
    "size_of_code": "SizeOfCode", "size_of_initialized_data": "SizeOfInitializedData",
    "size_of_uninitialized_data": "SizeOfUninitializedData", "entry_point_raw": "AddressOfEntryPoint",
    "base_of_code": "BaseOfCode", "base_of_data": "BaseOfData", "image_base": "ImageBase",
    "section_alignment": "SectionAlignment", "file_alignment": "FileAlignment",
    "major_operating_system_version": "MajorOperatingSystemVersion",
    "minor_operating_system_version": "MinorOperatingSystemVersion", "major_image_version": "MajorImageVersion",
    "minor_image_version": "MinorImageVersion", "major_subsystem_version": "MajorSubsystemVersion",
    "minor_subsystem_version": "MinorSubsystemVersion",
    "win32_version_value": "Reserved1",  # pefile's name for Win32VersionValue
    "size_of_image": "SizeOfImage", "size_of_headers": "SizeOfHeaders", "checksum": "CheckSum",
    "subsystem": "Subsystem", "dll_characteristics": "DllCharacteristics",
    "size_of_stack_reserve": "SizeOfStackReserve", "size_of_stack_commit": "SizeOfStackCommit",
    "size_of_heap_reserve": "SizeOfHeapReserve", "size_of_heap_commit": "SizeOfHeapCommit",
    "loader_flags": "LoaderFlags", "number_of_rva_and_sizes": "NumberOfRvaAndSizes",
}
DATA_DIRECTORY = {"virtual_address": "VirtualAddress", "size": "Size"}
SECTION = {
    "name": "Name", "virtual_size": "Misc_VirtualSize", "virtual_address": "VirtualAddress",
    "raw_data_size": "SizeOfRawData", "raw_data_offset": "PointerToRawData",
    "pointer_to_relocations": "PointerToRelocations", "pointer_to_line_numbers": "PointerToLinenumbers",
    "number_of_relocations": "NumberOfRelocations", "number_of_line_numbers": "NumberOfLinenumbers",
    "characteristics": "Characteristics", "characteristics_flags": "Characteristics",
}
IMPORT_DESCRIPTOR = {"original_first_thunk": "OriginalFirstThunk", "timestamp": "TimeDateStamp",
                     "forwarder_chain": "ForwarderChain", "first_thunk": "FirstThunk"}
EXPORT_DIRECTORY = {
    "characteristics": "Characteristics", "timestamp": "TimeDateStamp", "timestamp_utc": "TimeDateStamp",
    "major_version": "MajorVersion", "minor_version": "MinorVersion", "base": "Base",
    "number_of_functions": "NumberOfFunctions", "number_of_names": "NumberOfNames",
    "address_of_functions": "AddressOfFunctions", "address_of_names": "AddressOfNames",
    "address_of_name_ordinals": "AddressOfNameOrdinals",
}
FORMAT_ELEMENT = re.compile(r"(\d*)([a-zA-Z?])")
INDEX = re.compile(r"\[\d+\]")

# Reasons for a difference that follows from the report's own rules or pefile's limits.
IMPORT_TABLE_DELTA = "import lookup table located with the import directory's delta"
EXPORT_TABLE_DELTA = "export tables and names located with the export directory's delta"
REPORT_RULE = "RVA translated by the report's rule (first section whose raw end reaches it); pefile maps it elsewhere"
RAW_ROUNDED = "pefile rounds a section's PointerToRawData down to a multiple of 512; the report takes it as it is"
NAME_CUT = "pefile cuts the string at its length limit"
NAME_INVALID = "pefile replaces a name it finds invalid"
KNOWN_ERROR = "the report ends in Analysis Error; the places before it are compared"


def field_places(structure):
    """Each field name of a pefile structure -> (file offset, size), from its format."""
    sizes = [struct.calcsize("<" + count + kind) for count, kind in
             FORMAT_ELEMENT.findall(structure.__format_str__.lstrip("<"))]
    base = structure.get_file_offset()
    places = {}
    for names, size in zip(structure.__keys__, sizes):
        for name in names:
            places[name] = (base + structure.__field_offsets__[name], size)
    return places


class Expected:
    """pefile's places, keyed by the report's field paths, each with what explains a difference."""

    def __init__(self, pe, data):
        self.pe = pe
        self.tr = conformance.Translation(pe, data)
        self.places = {}

    def add(self, path, offset, size, rva=None, via=None, delta_reason=None, size_reason=None):
        if offset is not None:
            self.places[path] = (offset, size, rva, via, delta_reason, size_reason)

    def structure(self, path, structure, mapping, rva=None, via=None, delta_reason=None):
        """The structure itself at path, and its fields at path.field for the report's names."""
        places = field_places(structure)
        self.add(path, structure.get_file_offset(), structure.sizeof(), rva, via, delta_reason)
        for ours, theirs in mapping.items():
            if theirs in places:
                offset, size = places[theirs]
                field_rva = None if rva is None else rva + offset - structure.get_file_offset()
                self.add(path + "." + ours, offset, size, field_rva, via, delta_reason)

    def at_rva(self, rva):
        return self.tr.true_offset(rva)

    def explain(self, path, ours):
        """Why the report's place of path differs from pefile's, or None when nothing does."""
        offset, size, rva, via, delta_reason, size_reason = self.places[path]
        if ours[0] == offset:
            return size_reason if size_reason and ours[1] != size else None
        if rva is None:
            return None
        predicted = self.tr.report_offset(rva, via)
        if ours[0] != predicted:
            return None  # the report did not follow its own rule
        if via is not None and predicted != self.tr.report_offset(rva):
            return delta_reason
        section = self.pe.get_section_by_rva(rva)
        if section is not None and section.PointerToRawData % 0x200 and \
                predicted - offset == section.PointerToRawData % 0x200:
            return RAW_ROUNDED
        return REPORT_RULE


def string_size(value, limit, invalid=None):
    """The length pefile read, with what explains a different length from the report's."""
    if value is None:
        return None, None
    if invalid is not None and value == invalid:
        return None, NAME_INVALID
    return len(value), (NAME_CUT if len(value) >= limit else None)


def expected_places(pe, data, report):
    """pefile's places for the report's fields; report maps paths to (offset, size, value)."""
    e = Expected(pe, data)
    e.structure("file_header", pe.FILE_HEADER, FILE_HEADER)
    e.structure("optional_header", pe.OPTIONAL_HEADER, OPTIONAL_HEADER)
    for i, directory in enumerate(pe.OPTIONAL_HEADER.DATA_DIRECTORY[:15]):
        e.structure("data_directories[%d]" % i, directory, DATA_DIRECTORY)
    for i, section in enumerate(pe.sections):
        e.structure("sections[%d]" % i, section, SECTION)

    wide = pe.OPTIONAL_HEADER.Magic == 0x20B
    width = 8 if wide else 4
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    import_rva = directories[1].VirtualAddress if len(directories) > 1 else 0
    for i, entry in enumerate(getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])):
        d = entry.struct
        path = "import_details[%d]" % i
        e.structure(path, d, IMPORT_DESCRIPTOR, rva=import_rva + 20 * i, via=import_rva,
                    delta_reason=IMPORT_TABLE_DELTA)
        size, size_reason = string_size(entry.dll, pefile.MAX_DLL_LENGTH, b"*invalid*")
        e.add(path + ".library_name", e.at_rva(d.Name), size, rva=d.Name, size_reason=size_reason)
        table_rva, via = (d.OriginalFirstThunk, import_rva) if d.OriginalFirstThunk else (d.FirstThunk, None)
        for imp in entry.imports:
            # pefile leaves out some rows (ordinal 0, invalid names); its IAT address gives the row.
            j, rest = divmod(imp.address - pe.OPTIONAL_HEADER.ImageBase - d.FirstThunk, width)
            if rest:
                continue
            row = "%s.functions[%d]" % (path, j)
            thunk_rva = table_rva + width * j
            e.add(row, imp.thunk_offset, width, rva=thunk_rva, via=via, delta_reason=IMPORT_TABLE_DELTA)
            slot_rva = d.FirstThunk + width * j
            e.add(row + ".iat_value", e.at_rva(slot_rva), width, rva=slot_rva)
            if imp.import_by_ordinal:
                # The ordinal is the thunk's low 16 bits.
                e.add(row + ".ordinal", imp.ordinal_offset, 2, rva=thunk_rva, via=via, delta_reason=IMPORT_TABLE_DELTA)
            elif imp.hint_name_table_rva is not None:
                hint_rva = imp.hint_name_table_rva
                e.add(row + ".hint", e.at_rva(hint_rva), 2, rva=hint_rva)
                size, size_reason = string_size(imp.name, pefile.MAX_IMPORT_NAME_LENGTH, b"*invalid*")
                e.add(row + ".name", imp.name_offset, size, rva=hint_rva + 2, size_reason=size_reason)

    entry = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if entry is not None:
        d = entry.struct
        export_rva = directories[0].VirtualAddress
        e.structure("export_directory", d, EXPORT_DIRECTORY, rva=export_rva)
        size, size_reason = string_size(entry.name, pefile.MAX_DLL_LENGTH)
        e.add("export_directory.name", e.at_rva(d.Name), size, rva=d.Name, size_reason=size_reason)
        expected_exports(e, pe, entry, export_rva, report)
    return e


def expected_exports(e, pe, entry, export_rva, report):
    """Matches the report's export rows to pefile's symbols by ordinal, function RVA and name."""
    d = entry.struct
    rows = collections.defaultdict(dict)
    for path, (_, _, value) in report.items():
        m = re.match(r"^export_details\[(\d+)\]\.(\w+)$", path)
        if m:
            rows[int(m.group(1))][m.group(2)] = value
    symbols = collections.defaultdict(collections.deque)
    for symbol in entry.symbols:
        name = conformance_blocks.text(symbol.name)
        symbols[(symbol.ordinal, symbol.address, name)].append(symbol)
    for k, row in sorted(rows.items()):
        try:
            key = (int(row["ordinal"]), int(row["rva"], 16), row.get("name"))
        except (KeyError, ValueError):
            continue
        if not symbols[key]:
            continue
        symbol = symbols[key].popleft()
        path = "export_details[%d]" % k
        if symbol.name is not None:
            i = name_index(pe, d, symbol)
            ordinal_rva = None if i is None else d.AddressOfNameOrdinals + 2 * i
            e.add(path + ".ordinal", symbol.ordinal_offset, 2, rva=ordinal_rva, via=export_rva,
                  delta_reason=EXPORT_TABLE_DELTA)
            size, size_reason = string_size(symbol.name, pefile.MAX_SYMBOL_NAME_LENGTH)
            name_rva = None if i is None else pe.get_dword_at_rva(d.AddressOfNames + 4 * i)
            e.add(path + ".name", symbol.name_offset, size, rva=name_rva, via=export_rva,
                  delta_reason=EXPORT_TABLE_DELTA, size_reason=size_reason)
            address_offset = symbol.address_offset
        else:
            # pefile gives unnamed entries no offsets; its translation of their RVAs does.
            address_offset = e.at_rva(d.AddressOfFunctions + 4 * (symbol.ordinal - d.Base))
        function_rva = d.AddressOfFunctions + 4 * (symbol.ordinal - d.Base)
        e.add(path, address_offset, 4, rva=function_rva, via=export_rva, delta_reason=EXPORT_TABLE_DELTA)
        e.add(path + ".rva", address_offset, 4, rva=function_rva, via=export_rva, delta_reason=EXPORT_TABLE_DELTA)
        if symbol.forwarder is not None:
            size, size_reason = string_size(symbol.forwarder, pefile.MAX_SYMBOL_NAME_LENGTH)
            forwarder_offset = symbol.forwarder_offset if symbol.name is not None else e.at_rva(symbol.address)
            e.add(path + ".forward_name", forwarder_offset, size, rva=symbol.address, size_reason=size_reason)


def name_index(pe, d, symbol):
    """The index of a named symbol in the name and ordinal tables, from pefile's ordinal offset."""
    rva = pe.get_rva_from_offset(symbol.ordinal_offset)
    return None if rva is None else (rva - d.AddressOfNameOrdinals) // 2


def block_of(path):
    block = path.split("[", 1)[0].split(".", 1)[0]
    if block == "import_details" and ".functions[" in path:
        return "import functions"
    return block


def compare_file(args):
    """(path, per-block results, failure) where results are (block, field, outcome, detail)."""
    report_command, path = args
    run = subprocess.run([report_command, "--fields", "--json", "--", path], capture_output=True)
    report = {}
    for line in run.stdout.decode("utf-8", errors="surrogateescape").splitlines():
        field = json.loads(line)
        if block_of(field["field"]) in BLOCKS:
            report[field["field"]] = (field["offset"], field["size"], field["value"])
    failure = None
    stderr = run.stderr.decode(errors="replace").strip()
    if run.returncode == 1 and stderr.endswith(": Analysis Error"):
        # Packed samples whose import table leaves the file: the places up to the error are
        # still compared; scripts/conformance.py owns whether a report reaches its end.
        failure = KNOWN_ERROR
    elif run.returncode != 0:
        failure = "exit %d %s" % (run.returncode, stderr[:300])
    with open(path, "rb") as f:
        data = f.read()
    try:
        # pefile stops at 8192 exports by default; some real DLLs have more.
        pe = pefile.PE(data=data, fast_load=True, max_symbol_exports=1 << 24)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                                               pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
        expected = expected_places(pe, data, report)
    except pefile.PEFormatError as error:
        return path, [], "pefile cannot read the file: %s" % error

    results = []
    for field, (offset, size, _) in report.items():
        label = INDEX.sub("[]", field)
        if offset is None:
            continue
        if field not in expected.places:
            results.append((block_of(field), label, "report only", ""))
            continue
        theirs = expected.places[field]
        if (offset, size) == (theirs[0], theirs[1]) or (theirs[1] is None and offset == theirs[0]):
            results.append((block_of(field), label, "agree", ""))
            continue
        reason = expected.explain(field, (offset, size))
        detail = "%s: report %s+%s, pefile %s+%s" % (field, offset, size, theirs[0], theirs[1])
        results.append((block_of(field), label, reason or "disagree", detail))
    for field in expected.places.keys() - report.keys():
        results.append((block_of(field), INDEX.sub("[]", field), "pefile only", field))
    return path, results, failure


def main():
    args = sys.argv[1:]
    jobs = os.cpu_count() or 2
    if len(args) >= 2 and args[0] == "-j":
        jobs, args = int(args[1]), args[2:]
    if not args:
        sys.exit(__doc__)
    report_command, files = args[0], args[1:]
    if not files:
        files = conformance.installed_pe_files(conformance_blocks.PACKAGE_PATTERN, conformance_blocks.SUFFIXES)
    started = time.monotonic()

    blocks = collections.OrderedDict((block, collections.Counter()) for block in BLOCKS)
    examples = collections.defaultdict(list)
    only = collections.defaultdict(collections.Counter)
    failed = {}
    ended = []
    with multiprocessing.Pool(jobs) as pool:
        for path, results, failure in pool.imap(compare_file, [(report_command, p) for p in files], chunksize=2):
            if failure == KNOWN_ERROR:
                ended.append(path)
            elif failure:
                failed[path] = failure
                print("FAIL %s: %s" % (path, failure))
            for block, label, outcome, detail in results:
                if outcome in ("report only", "pefile only"):
                    only[outcome][label] += 1
                    continue
                blocks[block]["compared"] += 1
                blocks[block][outcome] += 1
                if outcome == "disagree":
                    failed.setdefault(path, "places disagree")
                if outcome != "agree" and len(examples[(block, outcome)]) < EXAMPLES:
                    examples[(block, outcome)].append("%s: %s" % (path, detail))

    print("%-18s %9s %9s %7s %9s" % ("block", "compared", "agree", "known", "disagree"))
    total = collections.Counter()
    for block, counts in blocks.items():
        known = counts["compared"] - counts["agree"] - counts["disagree"]
        print("%-18s %9d %9d %7d %9d" % (block, counts["compared"], counts["agree"], known, counts["disagree"]))
        total.update(counts)
    known = total["compared"] - total["agree"] - total["disagree"]
    print("%-18s %9d %9d %7d %9d" % ("all", total["compared"], total["agree"], known, total["disagree"]))
    print("\nknown differences, where the report's rules or pefile's limits place a field apart:")
    reasons = [(block, outcome, n) for block, counts in blocks.items() for outcome, n in counts.items()
               if outcome not in ("compared", "agree", "disagree")]
    for block, outcome, n in reasons:
        print("  %-18s %7d  %s" % (block, n, outcome))
        for example in examples[(block, outcome)]:
            print("      " + example)
    if not reasons:
        print("  none on these files")
    for block, counts in blocks.items():
        if counts["disagree"]:
            print("\n%s: disagree (%d)" % (block, counts["disagree"]))
            for example in examples[(block, "disagree")]:
                print("  " + example)
    if ended:
        print("\n%d files where %s:" % (len(ended), KNOWN_ERROR))
        for path in ended:
            print("  " + path)
    for outcome, labels in only.items():
        print("\nplaces only the %s gives (not compared):" % outcome.split()[0])
        for label, n in sorted(labels.items()):
            print("  %7d  %s" % (n, label))
    print("\n%d files in %.0f s" % (len(files), time.monotonic() - started))
    print("%d passed, %d failed" % (len(files) - len(failed), len(failed)))
    return 1 if failed or not files else 0


if __name__ == "__main__":
    sys.exit(main())
