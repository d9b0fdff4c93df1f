// SPDX-License-Identifier: Apache-2.0
#include "capstone_library.h"

#include "shared_library.h"

namespace vantrel {

const CapstoneFunctions& Capstone() {
  static SharedLibrary library("libcapstone.so.4", "libcapstone4");
  static const CapstoneFunctions functions{
      .open = library.Function<decltype(cs_open)>("cs_open"),
      .option = library.Function<decltype(cs_option)>("cs_option"),
      .malloc = library.Function<decltype(cs_malloc)>("cs_malloc"),
      .disasmIter = library.Function<decltype(cs_disasm_iter)>("cs_disasm_iter"),
      .free = library.Function<decltype(cs_free)>("cs_free"),
      .close = library.Function<decltype(cs_close)>("cs_close"),
  };
  return functions;
}

}  // namespace vantrel
