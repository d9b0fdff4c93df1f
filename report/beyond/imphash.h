// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "image_context.h"

namespace vantrel {

// The import hash: the MD5, in lower-case hexadecimal, of the imported functions as
// "library.function" pairs in table order, joined with commas. The library is the DLL's name in
// lower case without a .dll, .ocx or .sys extension; the function is its name in lower case, or for
// an ordinal import the name the ordinal is known by, else "ord<N>". Libraries and names that
// cannot be the real thing (empty, or characters no linker writes) are left out as the
// established tools leave them out, so the hash matches theirs.
//
// The import table is read tolerantly: a library whose tables cannot be read adds nothing, and the
// walk ends at a descriptor that cannot be read. Empty when no function was found; the import
// block reports what it could not read.
std::string ImportHash(const ImageContext& image);

// The name an ordinal import from dll (its name with extension, in any case) is known by, as the
// import hash spells it before lower-casing: a name from the ordinal tables of ws2_32.dll,
// wsock32.dll and oleaut32.dll, else "ord<N>".
std::string OrdinalImportName(std::string_view dll, std::uint16_t ordinal);

}  // namespace vantrel
