// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "image_context.h"

namespace vantrel {

// The hashes made from structures rather than from the whole file, in lower-case hexadecimal.
// Each is empty where the file has no such structure, or no bytes of it could be read.

// The MD5 of the Rich header's clear data: the bytes from its "DanS" marker up to its "Rich"
// marker, each XORed with the key's byte at the same place modulo 4.
std::string RichHash(const ImageContext& image);

// The SHA-256 of the exports' names, in the order of the name pointer table and in lower case,
// joined with commas. A name whose function address is zero is left out; the list ends at a name
// that cannot be read or holds a character no linker writes. The tables are found as the export
// block finds them.
std::string ExportHash(const ImageContext& image);

}  // namespace vantrel
