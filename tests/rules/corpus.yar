// The rules the tests run over the builder's fixtures and real PE files, beside yara's own -s.
import "pe"

rule dos_signature : header {
  meta:
    purpose = "the first two bytes"
    weight = 2
    weight = 3
    strict = true
  condition:
    uint16(0) == 0x5A4D
}

rule kernel32_import {
  strings:
    $name = "KERNEL32.dll" nocase
  condition:
    $name and pe.number_of_sections > 0
}

rule wide_text {
  strings:
    $w = "Vantrel wide" wide
  condition:
    $w
}

rule hex_with_wildcards_and_jumps {
  strings:
    $pe = { 50 45 00 00 ( 4C 01 | 64 86 ) ?? 00 }
    $gap = { 56 61 [2-6] 72 65 ?? }
  condition:
    any of them
}

rule regular_expression {
  strings:
    $re = /[Cc]reate[A-Z][a-z]+W?/
    $fn = /Get(Module|Proc)[A-Za-z]+/
  condition:
    any of them
}

rule small_file {
  condition:
    filesize < 64KB and uint16(0) == 0x5A4D
}

rule exported_fixture {
  condition:
    pe.exports("BetaFunction") or pe.number_of_exports > 100
}

rule escaped_bytes {
  strings:
    $slash = { 5C 00 FF 41 }
  condition:
    $slash
}
