// Never finishes over any but the smallest file: every pair of bytes is compared.
rule every_pair {
  condition:
    for all i in (0..filesize) : (for all j in (0..filesize) : (uint8(i) >= uint8(j) or true))
}
