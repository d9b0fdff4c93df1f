#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Compares the blocks beyond the report in `vantrel-report --json` with python3-pefile and yara.

  scripts/conformance_blocks.py [-j N] VANTREL-REPORT [FILE...]

Without FILE, every PE file of the conformance packages is checked (those scripts/conformance.py
reads, plus ClamAV's test executables, which carry Rich headers, CodeView entries, delay imports
and manifests, and the signed shim, GRUB and fwupd EFI binaries, which carry Authenticode
signatures). Each field is compared where either side has it: debug directory entries and
CodeView data, Rich header, delay imports, TLS, load config, CLR header and metadata, version
info, manifest, resources, imphash, overlay, entropy, checksum and the number of signatures.
pefile is the first oracle; `yara -D` with the pe and dotnet modules the second. A difference
that comes from a peer tool's own reading is counted apart, with its reason below.

Prints, per field, the files compared, agreements, known differences and disagreements with up
to three examples of each; exits 1 when any field disagrees or a file cannot be analysed.
"""

import codecs
import collections
import hashlib
import json
import math
import multiprocessing
import os
import re
import subprocess
import sys
import tempfile
import time

import pefile

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts in the source tree
import conformance  # noqa: E402

PACKAGE_PATTERN = re.compile(conformance.PACKAGE_PATTERN.pattern +
                             r"|^clamav-testfiles$|^shim-|^grub-efi-amd64-signed$|^fwupd-amd64-signed$"
                             r"|^win32-loader$")
SUFFIXES = conformance.SUFFIXES + (".signed",)
YARA_RULES = 'import "pe"\nimport "dotnet"\n'
# Every field, in the order of the blocks; a field no file has is still listed, with 0 files.
FIELDS = (
    "DOS header fields (pefile)", "Rich length (yara)",
    "debug entries (pefile)", "CodeView GUID/age/PDB path (pefile)", "pdb_path (yara)",
    "Rich key (pefile)", "Rich tools (pefile)", "Rich checksum valid (computed here)", "Rich key (yara)",
    "Rich offset (yara)", "Rich tools (yara)",
    "delay import DLL names (pefile)", "delay import functions (pefile)", "delay imports (yara)",
    "TLS fields (pefile)", "TLS callbacks (pefile)",
    "load config security_cookie (pefile)", "load config se_handler_table (pefile)",
    "load config se_handler_count (pefile)", "load config guard_flags (pefile)",
    "load config guard_cf_function_table (pefile)", "load config guard_cf_function_count (pefile)",
    "CLR runtime version/metadata/flags (pefile)", "metadata version (yara dotnet)", "metadata streams (yara dotnet)",
    "assembly name/version (yara dotnet)", "assembly_refs (yara dotnet)", "module_refs (yara dotnet)",
    "manifest resources (yara dotnet)", "typelib_id (yara dotnet)", "module mvid (yara dotnet)",
    "fixed file/product version (pefile)", "StringFileInfo tables (pefile)", "version_info (pefile)",
    "version_info (yara)",
    "manifest text (pefile)", "resources type/id/language/RVA/size (pefile)", "number_of_resources (yara)",
    "resources type/id/language/offset/size (yara)", "imphash (pefile)", "rich_hash (pefile)", "exphash (pefile)",
    "section md5/sha256 (hashlib)", "overlay offset/size (pefile)", "overlay md5/sha256 (hashlib)",
    "overlay offset/size (yara)", "file entropy (pefile)", "section entropy (pefile)", "checksum computed (pefile)",
    "number_of_signatures (yara)",
)
EXAMPLES = 3

# Names and strings in the JSON output are the file's bytes as UTF-8 where they are valid UTF-8,
# every other byte as the character of its Latin-1 value; peer tools' bytes are read the same way.
codecs.register_error("latin1_bytes", lambda e: (e.object[e.start:e.start + 1].decode("latin-1"), e.start + 1))


def text(data):
    if data is None:
        return None
    if isinstance(data, str):
        return data
    return bytes(data).decode("utf-8", errors="latin1_bytes")


# ---------------------------------------------------------------------------------------------
# yara -D: one "key = value" per line, nested by tabs, "[n]" for array items.

YARA_LINE = re.compile(r"^(\t*)(\[\d+\]|[^=]+?)(?: = (.*))?$")
YARA_ESCAPE = re.compile(rb"\\x([0-9a-fA-F]{2})")


def yara_value(raw):
    if raw == "YR_UNDEFINED":
        return None
    if raw.startswith('"') and raw.endswith('"') and len(raw) >= 2:
        # yara escapes bytes outside printable ASCII as \xNN and leaves a backslash as it is.
        body = raw[1:-1].encode("utf-8", errors="surrogateescape")
        return YARA_ESCAPE.sub(lambda m: bytes([int(m.group(1), 16)]), body)
    try:
        return int(raw)
    except ValueError:
        try:
            return float(raw)
        except ValueError:
            return raw


def parse_yara_dump(output):
    root = {}
    stack = [(-1, root)]
    for line in output.split("\n"):
        m = YARA_LINE.match(line)
        if not line or not m:
            continue
        depth, key, raw = len(m.group(1)), m.group(2), m.group(3)
        while stack[-1][0] >= depth:
            stack.pop()
        parent = stack[-1][1]
        if key.startswith("["):
            key = int(key[1:-1])
        if raw is None:
            parent[key] = {}
            stack.append((depth, parent[key]))
        else:
            parent[key] = yara_value(raw)
    return root


def items(node):
    """The items of a yara array, in index order."""
    if not isinstance(node, dict):
        return []
    return [node[k] for k in sorted(k for k in node if isinstance(k, int))]


def run_yara(rules, path):
    try:
        run = subprocess.run(["yara", "-D", rules, path], capture_output=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if run.returncode != 0:
        return None
    return parse_yara_dump(run.stdout.decode("utf-8", errors="surrogateescape"))


# ---------------------------------------------------------------------------------------------
# Per-file comparison. Each check records (field, outcome, detail): outcome is "agree",
# "disagree" or "known: reason" for a peer tool's known difference.

class Checks:
    def __init__(self):
        self.results = []

    def check(self, field, ours, theirs, known=None):
        if ours == theirs:
            self.results.append((field, "agree", None))
        elif known:
            self.results.append((field, "known: " + known, "ours %s, theirs %s" % (short(ours), short(theirs))))
        else:
            self.results.append((field, "disagree", "ours %s, theirs %s" % (short(ours), short(theirs))))


def short(value, limit=160):
    shown = repr(value)
    return shown if len(shown) <= limit else shown[:limit] + "..."


def first_difference(ours, theirs):
    """Two lists cut to where they first differ, or two dictionaries to the keys whose values
    differ, so that an example shows the difference."""
    if isinstance(ours, dict) and isinstance(theirs, dict):
        keys = [k for k in list(ours) + [k for k in theirs if k not in ours] if ours.get(k) != theirs.get(k)]
        return {k: ours.get(k) for k in keys}, {k: theirs.get(k) for k in keys}
    if not isinstance(ours, list) or not isinstance(theirs, list):
        return ours, theirs
    for i, (a, b) in enumerate(zip(ours, theirs)):
        if a != b:
            return ("item %d of %d" % (i, len(ours)), a), ("item %d of %d" % (i, len(theirs)), b)
    return ("%d items" % len(ours), ours[len(theirs):][:2]), ("%d items" % len(theirs), theirs[len(ours):][:2])


def check_list(c, field, ours, theirs, known=None):
    if ours == theirs:
        c.check(field, ours, theirs)
    else:
        a, b = first_difference(ours, theirs)
        c.check(field, a, b, known)


DOS_WORDS = ("e_magic", "e_cblp", "e_cp", "e_crlc", "e_cparhdr", "e_minalloc", "e_maxalloc", "e_ss", "e_sp",
             "e_csum", "e_ip", "e_cs", "e_lfarlc", "e_ovno", "e_oemid", "e_oeminfo", "e_lfanew")


def compare_dos_header(c, pe, ours):
    # pefile keeps e_res and e_res2 as bytes; ours lists their WORDs.
    header = pe.DOS_HEADER
    words = lambda raw: [int.from_bytes(raw[i:i + 2], "little") for i in range(0, len(raw), 2)]
    theirs = {name: getattr(header, name) for name in DOS_WORDS}
    theirs["e_res"] = words(header.e_res)
    theirs["e_res2"] = words(header.e_res2)
    mine = ours.get("dos_header", {})
    mine = {name: mine.get(name) for name in DOS_WORDS} | {
        "e_res": [each.get("value") for each in mine.get("e_res", [])],
        "e_res2": [each.get("value") for each in mine.get("e_res2", [])]}
    c.check("DOS header fields (pefile)", mine, theirs)


def compare_debug(c, pe, ours):
    entries = getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])
    mine = ours.get("debug_directories", [])
    if not entries and not mine:
        return
    check_list(c, "debug entries (pefile)",
               [(e.get("type"), e.get("characteristics"), e.get("timestamp"), e.get("major_version"),
                 e.get("minor_version"), e.get("size_of_data"), e.get("address_of_raw_data"),
                 e.get("pointer_to_raw_data")) for e in mine],
               [(d.struct.Type, d.struct.Characteristics, d.struct.TimeDateStamp, d.struct.MajorVersion,
                 d.struct.MinorVersion, d.struct.SizeOfData, d.struct.AddressOfRawData, d.struct.PointerToRawData)
                for d in entries])
    theirs_cv, mine_cv = [], []
    for d in entries:
        if d.struct.Type != 2 or d.entry is None:
            continue
        path = text(getattr(d.entry, "PdbFileName", b"").split(b"\0", 1)[0])
        if getattr(d.entry, "CvSignature", None) == b"RSDS":
            theirs_cv.append(("RSDS", d.entry.Signature_String, path))
        elif getattr(d.entry, "CvHeaderSignature", None) == 0x3031424E:
            theirs_cv.append(("NB10", d.entry.Signature, d.entry.Age, path))
    for e in mine:
        if e.get("cv_signature") == "RSDS":
            # pefile writes the GUID as 32 hexadecimal digits followed by the age in hexadecimal.
            guid = e.get("pdb_guid", "").strip("{}").replace("-", "")
            mine_cv.append(("RSDS", "%s%X" % (guid, e.get("pdb_age", 0)), e.get("pdb_path")))
        elif e.get("cv_signature") == "NB10":
            mine_cv.append(("NB10", e.get("pdb_signature"), e.get("pdb_age"), e.get("pdb_path")))
    if theirs_cv or mine_cv:
        check_list(c, "CodeView GUID/age/PDB path (pefile)", mine_cv, theirs_cv)


def compare_rich(c, pe, data, ours):
    rich = pe.parse_rich_header()
    mine = ours.get("rich_signature")
    if rich is None and mine is None:
        return
    key = int.from_bytes(rich["key"], "little") if rich else None
    c.check("Rich key (pefile)", (mine or {}).get("key"), key)
    if rich is None or mine is None:
        return
    values = rich["values"]
    pairs = [(values[i] >> 16, values[i] & 0xFFFF, values[i + 1]) for i in range(0, len(values) - 1, 2)]
    check_list(c, "Rich tools (pefile)", [(t.get("toolid"), t.get("version"), t.get("times"))
                                          for t in mine.get("tools", [])], pairs)
    # The checksum over the DOS header (without e_lfanew) and the tool entries, each rotated
    # left; pefile does not check it, so it is computed here from pefile's fields.
    start = data.find(dans_marker(key), 0x80)
    if start >= 0:
        total = start
        for i in range(start):
            if 0x3C <= i < 0x40:
                continue
            total += rotate(data[i], i)
        for compid, count in zip(values[0::2], values[1::2]):
            total += rotate(compid, count)
        c.check("Rich checksum valid (computed here)", mine.get("checksum_valid"), (total & 0xFFFFFFFF) == key)


def dans_marker(key):
    return (0x536E6144 ^ key).to_bytes(4, "little")


def rotate(value, count):
    count &= 31
    value &= 0xFFFFFFFF
    return ((value << count) | (value >> (32 - count))) & 0xFFFFFFFF if count else value


def compare_rich_yara(c, yara_pe, ours):
    rich = yara_pe.get("rich_signature", {})
    mine = ours.get("rich_signature")
    if rich.get("key") is None and mine is None:
        return
    c.check("Rich key (yara)", (mine or {}).get("key"), rich.get("key"))
    if rich.get("key") is None or mine is None:
        return
    c.check("Rich offset (yara)", mine.get("offset"), rich.get("offset"))
    c.check("Rich length (yara)", mine.get("length"), rich.get("length"))
    clear = rich.get("clear_data") or b""
    tools = []
    for at in range(16, len(clear) - 7, 8):
        compid, count = int.from_bytes(clear[at:at + 4], "little"), int.from_bytes(clear[at + 4:at + 8], "little")
        tools.append((compid >> 16, compid & 0xFFFF, count))
    check_list(c, "Rich tools (yara)", [(t.get("toolid"), t.get("version"), t.get("times"))
                                        for t in mine.get("tools", [])], tools)


def compare_delay_imports(c, pe, yara_pe, ours):
    entries = getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])
    mine = ours.get("delayed_import_details", [])
    if entries or mine:
        check_list(c, "delay import DLL names (pefile)", [e.get("library_name") for e in mine],
                   [text(e.dll) for e in entries])
        theirs = [("ordinal", i.ordinal) if i.import_by_ordinal else ("name", i.hint, text(i.name))
                  for entry in entries for i in entry.imports]
        ours_functions = [("ordinal", f.get("ordinal")) if "ordinal" in f else ("name", f.get("hint"), f.get("name"))
                          for library in mine for f in library.get("functions", [])]
        check_list(c, "delay import functions (pefile)", ours_functions, theirs)
    if yara_pe is None:
        return
    theirs = [(text(d.get("library_name")),
               [f.get("ordinal") if f.get("ordinal") is not None else text(f.get("name"))
                for f in items(d.get("functions"))]) for d in items(yara_pe.get("delay_import_details"))]
    if theirs or mine:
        ours_list = [(d.get("library_name"),
                      [f.get("ordinal") if "ordinal" in f else f.get("name") for f in d.get("functions", [])])
                     for d in mine]
        # yara 4.2 reads only descriptors whose attributes say they hold RVAs; the older form,
        # which holds virtual addresses (attributes 0), it leaves out.
        known = None
        if all(d.get("attributes", 0) & 1 == 0 for d in mine) and not theirs:
            known = "yara skips delay descriptors that hold VAs (attributes 0)"
        check_list(c, "delay imports (yara)", ours_list, theirs, known)


def compare_tls(c, pe, ours):
    tls = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    mine = ours.get("tls")
    if tls is None and mine is None:
        return
    if tls is None or mine is None:
        c.check("TLS fields (pefile)", mine, tls and tls.struct.dump_dict())
        return
    s = tls.struct
    c.check("TLS fields (pefile)",
            tuple(mine.get(k) for k in ("start_address_of_raw_data", "end_address_of_raw_data", "address_of_index",
                                        "address_of_callbacks", "size_of_zero_fill", "characteristics")),
            (s.StartAddressOfRawData, s.EndAddressOfRawData, s.AddressOfIndex, s.AddressOfCallBacks,
             s.SizeOfZeroFill, s.Characteristics))
    # pefile does not list the callbacks: read the zero-ended array of VAs through its RVA reads.
    wide = pe.OPTIONAL_HEADER.Magic == 0x20B
    base = pe.OPTIONAL_HEADER.ImageBase
    callbacks = []
    if s.AddressOfCallBacks:
        rva = (s.AddressOfCallBacks - base) & 0xFFFFFFFF
        for _ in range(4096):
            try:
                va = pe.get_qword_at_rva(rva) if wide else pe.get_dword_at_rva(rva)
            except Exception:
                va = None
            if not va:
                break
            callbacks.append(va)
            rva += 8 if wide else 4
    check_list(c, "TLS callbacks (pefile)", [e.get("va") for e in mine.get("callbacks", [])], callbacks)


LOAD_CONFIG_FIELDS = (("security_cookie", "SecurityCookie"), ("se_handler_table", "SEHandlerTable"),
                      ("se_handler_count", "SEHandlerCount"), ("guard_flags", "GuardFlags"),
                      ("guard_cf_function_table", "GuardCFFunctionTable"),
                      ("guard_cf_function_count", "GuardCFFunctionCount"))


def compare_load_config(c, pe, ours):
    config = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
    mine = ours.get("load_config")
    if config is None and mine is None:
        return
    if config is None or mine is None:
        c.check("load config security_cookie (pefile)", mine, config and config.struct.dump_dict())
        return
    for key, name in LOAD_CONFIG_FIELDS:
        # pefile leaves out the fields past the structure's Size, as the report does.
        c.check("load config " + key + " (pefile)", mine.get(key), getattr(config.struct, name, None))


def compare_dotnet(c, pe, yara_dotnet, ours):
    mine = ours.get("dotnet")
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    rva = directories[14].VirtualAddress if len(directories) > 14 else 0
    if not rva and mine is None:
        return
    if not rva or mine is None:
        c.check("CLR runtime version/metadata/flags (pefile)", mine, "COM_DESCRIPTOR at RVA 0x%X" % rva)
        return
    # pefile does not decode the CLR header; its RVA reads give the fields.
    try:
        theirs = (pe.get_word_at_rva(rva + 4), pe.get_word_at_rva(rva + 6), pe.get_dword_at_rva(rva + 8),
                  pe.get_dword_at_rva(rva + 12), pe.get_dword_at_rva(rva + 16))
    except Exception:
        theirs = None
    c.check("CLR runtime version/metadata/flags (pefile)",
            (mine.get("major_runtime_version"), mine.get("minor_runtime_version"), mine.get("metadata_rva"),
             mine.get("metadata_size"), mine.get("flags")), theirs)
    if yara_dotnet is None or yara_dotnet.get("version") is None:
        return
    c.check("metadata version (yara dotnet)", mine.get("metadata_version"), text(yara_dotnet.get("version")))
    # The report gives a stream's offset as its header says, from the metadata root; yara adds
    # the root's file offset.
    root = pe.get_offset_from_rva(mine.get("metadata_rva", 0))
    check_list(c, "metadata streams (yara dotnet)",
               [(s.get("name"), s.get("offset") + root, s.get("size")) for s in mine.get("streams", [])],
               [(text(s.get("name")), s.get("offset"), s.get("size")) for s in items(yara_dotnet.get("streams"))])

    def version(v):
        return "%s.%s.%s.%s" % (v.get("major"), v.get("minor"), v.get("build_number"), v.get("revision_number"))

    assembly = yara_dotnet.get("assembly")
    # Of some large assemblies (mscorlib, System, System.Xml) yara's module reads no table at all,
    # not even the Assembly row; monodis reads them as we do (scripts/check-dotnet-metadata).
    tables_read = isinstance(assembly, dict) and assembly.get("name") is not None
    unread = None if tables_read else "yara's dotnet module read none of this file's tables"
    if tables_read:
        c.check("assembly name/version (yara dotnet)",
                (mine.get("assembly", {}).get("name"), mine.get("assembly", {}).get("version")),
                (text(assembly.get("name")), version(assembly.get("version", {}))))
    check_list(c, "assembly_refs (yara dotnet)",
               [(r.get("name"), r.get("version")) for r in mine.get("assembly_refs", [])],
               [(text(r.get("name")), version(r.get("version", {}))) for r in items(yara_dotnet.get("assembly_refs"))],
               unread)
    check_list(c, "module_refs (yara dotnet)", [r.get("name") for r in mine.get("module_refs", [])],
               [text(r) for r in items(yara_dotnet.get("modulerefs"))], unread)
    # yara lists the resources of this file only, at the file offset of their bytes.
    check_list(c, "manifest resources (yara dotnet)",
               [(r.get("name"), r.get("data_offset"), r.get("size")) for r in mine.get("manifest_resources", [])
                if r.get("implementation") == ""],
               [(text(r.get("name")), r.get("offset"), r.get("length")) for r in items(yara_dotnet.get("resources"))],
               unread)
    if yara_dotnet.get("typelib") is not None:
        c.check("typelib_id (yara dotnet)", (mine.get("typelib_id") or "").strip("{}").lower(),
                text(yara_dotnet.get("typelib")).lower())
    guids = items(yara_dotnet.get("guids"))
    if guids:
        c.check("module mvid (yara dotnet)", (mine.get("module", {}).get("mvid") or "").strip("{}").lower(),
                text(guids[0]).lower())


def version_text(ms, ls):
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def compare_version_info(c, pe, yara_pe, ours):
    # pefile reads every VERSION resource, one FileInfo each, in resource order; the report
    # reads the first, so the first of pefile's is compared.
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    mine_fixed = ours.get("fixed_file_info")
    if fixed or mine_fixed:
        theirs = (version_text(fixed[0].FileVersionMS, fixed[0].FileVersionLS),
                  version_text(fixed[0].ProductVersionMS, fixed[0].ProductVersionLS)) if fixed else None
        c.check("fixed file/product version (pefile)",
                (mine_fixed.get("file_version"), mine_fixed.get("product_version")) if mine_fixed else None, theirs)
    tables = []
    for info in (getattr(pe, "FileInfo", None) or [])[:1]:
        for entry in info:
            if getattr(entry, "Key", None) == b"StringFileInfo":
                for table in entry.StringTable:
                    tables.append((text(table.LangID).lower(),
                                   {text(k): text(v) for k, v in table.entries.items()}))
    # pefile keeps each table's strings in a dictionary (the last value of a key in file order);
    # the report keeps every pair, so its pairs go through a dictionary the same way.
    mine_tables = [(t.get("key", "").lower(), {s.get("key"): s.get("value") for s in t.get("strings", [])})
                   for t in ours.get("version_info_tables", [])]
    if tables or mine_tables:
        check_list(c, "StringFileInfo tables (pefile)", [(k, sorted(v.items())) for k, v in mine_tables],
                   [(k, sorted(v.items())) for k, v in tables])
        # version_info is the strings of those tables by key, the first table's value winning.
        merged = {}
        for _, strings in tables:
            for k, v in strings.items():
                merged.setdefault(k, v)
        check_list(c, "version_info (pefile)", ours.get("version_info", {}), merged)
    if yara_pe is None:
        return
    theirs = {text(k): text(v) for k, v in (yara_pe.get("version_info") or {}).items() if isinstance(k, str)}
    mine = ours.get("version_info", {})
    if theirs or mine:
        known = None
        if sum(1 for r in ours.get("resources", []) if r.get("type") == 16) > 1:
            known = "yara merges the strings of every VERSION resource, a later one overwriting"
        check_list(c, "version_info (yara)", mine, theirs, known)


def resource_leaves(pe):
    leaves = []
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        return None
    for type_entry in root.entries:
        for name_entry in getattr(getattr(type_entry, "directory", None), "entries", []):
            for lang_entry in getattr(getattr(name_entry, "directory", None), "entries", []):
                data = getattr(lang_entry, "data", None)
                if data is None:
                    continue
                leaves.append((type_entry.id if type_entry.name is None else text(type_entry.name.decode()),
                               name_entry.id if name_entry.name is None else text(name_entry.name.decode()),
                               lang_entry.id if lang_entry.name is None else text(lang_entry.name.decode()),
                               data.struct.OffsetToData, data.struct.Size))
    return leaves


def our_leaf(r):
    return (r.get("type", r.get("type_string")), r.get("id", r.get("name")),
            r.get("language", r.get("language_string")), r.get("rva"), r.get("length"))


def compare_resources(c, pe, yara_pe, ours):
    leaves = resource_leaves(pe)
    mine = ours.get("resources")
    if leaves is not None or mine is not None:
        check_list(c, "resources type/id/language/RVA/size (pefile)", [our_leaf(r) for r in mine or []],
                   leaves or [])
    if yara_pe is not None:
        count = yara_pe.get("number_of_resources")
        if count or mine:
            c.check("number_of_resources (yara)", ours.get("number_of_resources", 0), count)
            theirs = [(r.get("type", text(r.get("type_string"))), r.get("id", text(r.get("name_string"))),
                       r.get("language"), r.get("rva"), r.get("offset"), r.get("length"))
                      for r in items(yara_pe.get("resources"))]
            # yara writes named entries as their UTF-16 bytes; only numbered ones are compared.
            numbered = [t for t in theirs if isinstance(t[0], int) and isinstance(t[1], int)]
            mine_numbered = [(r.get("type"), r.get("id"), r.get("language"), r.get("rva"), r.get("offset"),
                              r.get("length")) for r in mine or [] if "type" in r and "id" in r]
            check_list(c, "resources type/id/language/offset/size (yara)", mine_numbered, numbered)

    manifests = [(rva, size) for t, _, _, rva, size in leaves or [] if t == 24]
    if manifests or "manifest" in ours:
        theirs = None
        if manifests:
            rva, size = manifests[0]
            raw = pe.get_data(rva, size)
            # The report gives the text as read, its encoding named apart; a UTF-8 byte-order
            # mark is not part of the text.
            theirs = text(raw[3:] if raw.startswith(b"\xef\xbb\xbf") else raw)
        c.check("manifest text (pefile)", ours.get("manifest"), theirs)


def compare_whole_file(c, pe, data, checksum, yara_pe, ours):
    c.check("imphash (pefile)", ours.get("imphash"), pe.get_imphash() or None)

    # get_rich_header_hash() of a full load: the MD5 of the clear data that parse_rich_header() gives.
    rich = pe.parse_rich_header()
    c.check("rich_hash (pefile)", ours.get("rich_hash"), hashlib.md5(rich["clear_data"]).hexdigest() if rich else None)
    c.check("exphash (pefile)", ours.get("exphash"), pe.get_exphash() or None)
    # The sections' digests over their raw data as the headers give it, cut at the file's end.
    mine = [(s.get("md5"), s.get("sha256")) for s in ours.get("sections", [])]
    theirs = []
    for section in pe.sections:
        raw = data[section.PointerToRawData:section.PointerToRawData + section.SizeOfRawData]
        theirs.append((hashlib.md5(raw).hexdigest(), hashlib.sha256(raw).hexdigest()))
    c.check("section md5/sha256 (hashlib)", mine, theirs)

    start = pe.get_overlay_data_start_offset()
    theirs = {"offset": start, "size": len(data) - start} if start is not None else None
    overlay = ours.get("overlay")
    mine = {"offset": overlay["offset"], "size": overlay["size"]} if overlay else None
    c.check("overlay offset/size (pefile)", mine, theirs, overlay_known(pe, data, mine, theirs))
    if overlay and "md5" in overlay:
        raw = data[overlay["offset"]:overlay["offset"] + overlay["size"]]
        c.check("overlay md5/sha256 (hashlib)", (overlay["md5"], overlay["sha256"]),
                (hashlib.md5(raw).hexdigest(), hashlib.sha256(raw).hexdigest()))
    if yara_pe is not None:
        overlay = yara_pe.get("overlay") or {}
        theirs = {"offset": overlay["offset"], "size": overlay["size"]} if overlay.get("size") else None
        c.check("overlay offset/size (yara)", mine, theirs, overlay_known(pe, data, mine, theirs))

    entropy = pe.sections[0].entropy_H(data) if pe.sections else None
    if entropy is not None:
        c.check("file entropy (pefile)", close(ours.get("entropy"), entropy), True)
    mine = ours.get("sections_entropy", [])
    theirs = [s.get_entropy() for s in pe.sections]
    c.check("section entropy (pefile)",
            len(mine) == len(theirs) and all(close(m.get("entropy"), t) for m, t in zip(mine, theirs)),
            True)

    c.check("checksum computed (pefile)", (ours.get("checksum") or {}).get("computed"), checksum)

    if yara_pe is not None:
        # Compared where either side has any, so that the counts are of files that have them.
        signatures = (len(ours.get("signatures", [])), yara_pe.get("number_of_signatures"))
        if any(signatures):
            c.check("number_of_signatures (yara)", *signatures)
        pdb_paths = (ours.get("pdb_path"), text(yara_pe.get("pdb_path")))
        if any(pdb_paths):
            c.check("pdb_path (yara)", *pdb_paths)


def overlay_known(pe, data, ours, theirs):
    """pefile and yara count a certificate table into the overlay. The report leaves out one that
    ends the file (zero padding to a multiple of 8 after it included), whatever precedes it, and
    one that starts where the image ends (after the 8-byte alignment) with bytes behind it."""
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    if theirs is None or len(directories) <= 4 or not directories[4].VirtualAddress or not directories[4].Size:
        return None
    table, size = directories[4].VirtualAddress, directories[4].Size
    start = theirs["offset"]
    at_image_end = table <= (start + 7) // 8 * 8
    table_end = table + size
    tail = data[table_end:]
    if table_end >= len(data) or (len(data) <= (table_end + 7) // 8 * 8 and not tail.strip(b"\0")):
        stop = start if at_image_end else min(table, len(data))
        expected = {"offset": start, "size": stop - start} if start < stop else None
    elif at_image_end and table_end > start:
        expected = {"offset": table_end, "size": len(data) - table_end}
    else:
        return None
    return "the report leaves a certificate table out of the overlay" if ours == expected else None


def close(a, b):
    return isinstance(a, (int, float)) and math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9)


REPORT_BLOCKS = ("report", "file_header", "optional_header", "data_directories", "sections", "import_details",
                 "export_details")

DIRECTORIES = [pefile.DIRECTORY_ENTRY[name] for name in (
    "IMAGE_DIRECTORY_ENTRY_IMPORT", "IMAGE_DIRECTORY_ENTRY_RESOURCE", "IMAGE_DIRECTORY_ENTRY_DEBUG",
    "IMAGE_DIRECTORY_ENTRY_TLS", "IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG", "IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT",
    "IMAGE_DIRECTORY_ENTRY_EXPORT")]


def compare_file(job):
    path, line, rules = job
    c = Checks()
    try:
        ours = json.loads(line)
    except ValueError as error:
        return path, [("JSON document", "disagree", str(error))]
    if ours.get("status") != "ok":
        error = ours.get("error") or {}
        detail = "status %s in %s: %s" % (ours.get("status"), error.get("block"), error.get("message"))
        # A file whose report itself ends in "Analysis Error" (packed samples whose import table
        # leaves the file) has no blocks beyond it to compare; scripts/conformance.py owns that part.
        if ours.get("status") == "not_pe":
            return path, [("analysed to its end", "known: not a PE file", detail)]
        if error.get("block") in REPORT_BLOCKS:
            return path, [("analysed to its end", "known: the report itself ends in Analysis Error", detail)]
        return path, [("analysed to its end", "disagree", detail)]
    with open(path, "rb") as f:
        data = f.read()
    try:
        pe = pefile.PE(data=data, fast_load=True)
        # pefile checksums the image as it writes it back from its parsed structures, and its
        # delay-import structures for descriptors that hold VAs write back other bytes: the
        # checksum is taken before the directories are parsed.
        checksum = pe.generate_checksum()
        pe.parse_data_directories(directories=DIRECTORIES)
    except pefile.PEFormatError as error:
        return path, [("pefile reads the file", "disagree", str(error))]
    dump = run_yara(rules, path)
    yara_pe = dump.get("pe") if dump else None
    yara_dotnet = dump.get("dotnet") if dump else None
    if dump is None:
        c.results.append(("yara -D runs", "disagree", "no output"))
    for compare in (lambda: compare_dos_header(c, pe, ours),
                    lambda: compare_debug(c, pe, ours),
                    lambda: compare_rich(c, pe, data, ours),
                    lambda: yara_pe is not None and compare_rich_yara(c, yara_pe, ours),
                    lambda: compare_delay_imports(c, pe, yara_pe, ours),
                    lambda: compare_tls(c, pe, ours),
                    lambda: compare_load_config(c, pe, ours),
                    lambda: compare_dotnet(c, pe, yara_dotnet, ours),
                    lambda: compare_version_info(c, pe, yara_pe, ours),
                    lambda: compare_resources(c, pe, yara_pe, ours),
                    lambda: compare_whole_file(c, pe, data, checksum, yara_pe, ours)):
        try:
            compare()
        except Exception as error:  # a comparison that cannot run is a finding, not a crash
            c.results.append(("comparison ran", "disagree", "%s: %r" % (type(error).__name__, error)))
    return path, c.results


# ---------------------------------------------------------------------------------------------

def analyse(report_command, files, jobs):
    """One vantrel-report run over every file; its lines come in the order of the files."""
    run = subprocess.run([report_command, "--json", "-j", str(jobs), "--"] + files, capture_output=True)
    lines = run.stdout.decode("utf-8", errors="surrogateescape").split("\n")[:-1]
    if len(lines) != len(files):
        sys.exit("conformance_blocks: %d lines for %d files (exit %d): %s" % (
            len(lines), len(files), run.returncode, run.stderr.decode(errors="replace")[:2000]))
    return lines


def main():
    args = sys.argv[1:]
    jobs = os.cpu_count() or 2
    if len(args) >= 2 and args[0] == "-j":
        jobs, args = int(args[1]), args[2:]
    if not args:
        sys.exit(__doc__)
    report_command, files = args[0], args[1:]
    if not files:
        files = conformance.installed_pe_files(PACKAGE_PATTERN, SUFFIXES)
    started = time.monotonic()
    lines = analyse(report_command, files, jobs)

    stats = collections.OrderedDict((field, {"files": 0, "agree": 0, "outcomes": collections.OrderedDict()})
                                    for field in FIELDS)
    failed = set()
    with tempfile.TemporaryDirectory() as folder:
        rules = os.path.join(folder, "modules.yar")
        with open(rules, "w") as f:
            f.write(YARA_RULES)
        with multiprocessing.Pool(jobs) as pool:
            for path, results in pool.imap(compare_file, [(p, l, rules) for p, l in zip(files, lines)], chunksize=4):
                for field, outcome, detail in results:
                    entry = stats.setdefault(field, {"files": 0, "agree": 0, "outcomes": collections.OrderedDict()})
                    entry["files"] += 1
                    if outcome == "agree":
                        entry["agree"] += 1
                        continue
                    examples = entry["outcomes"].setdefault(outcome, [0, []])
                    examples[0] += 1
                    if len(examples[1]) < EXAMPLES:
                        examples[1].append("%s: %s" % (path, detail))
                    if outcome == "disagree":
                        failed.add(path)

    print("%-52s %6s %6s %6s %9s" % ("field", "files", "agree", "known", "disagree"))
    for field, entry in stats.items():
        known = sum(n for outcome, (n, _) in entry["outcomes"].items() if outcome != "disagree")
        disagree = entry["outcomes"].get("disagree", [0])[0]
        print("%-52s %6d %6d %6d %9d" % (field, entry["files"], entry["agree"], known, disagree))
    for field, entry in stats.items():
        for outcome, (count, examples) in entry["outcomes"].items():
            print("\n%s: %s (%d)" % (field, outcome, count))
            for example in examples:
                print("  " + example)
    print("\n%d files in %.0f s" % (len(files), time.monotonic() - started))
    print("%d passed, %d failed" % (len(files) - len(failed), len(failed)))
    return 1 if failed or not files else 0


if __name__ == "__main__":
    sys.exit(main())
