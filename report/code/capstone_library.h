// SPDX-License-Identifier: Apache-2.0
#pragma once

// libcapstone, opened when the first instructions are decoded, so that the programs that link
// this library start without it and run without it until code is shown.

#include <capstone/capstone.h>

namespace vantrel {

struct CapstoneFunctions {
  decltype(&cs_open) open;
  decltype(&cs_option) option;
  decltype(&cs_malloc) malloc;
  decltype(&cs_disasm_iter) disasmIter;
  decltype(&cs_free) free;
  decltype(&cs_close) close;
};

// The library's functions; throws MissingLibrary, naming the package, when it is not installed.
const CapstoneFunctions& Capstone();

}  // namespace vantrel
