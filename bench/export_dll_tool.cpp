// SPDX-License-Identifier: Apache-2.0
// vantrel_export_dll PATH COUNT: writes the benchmarks' DLL with COUNT named exports to PATH,
// for the benchmarks written in Python.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "export_dll_fixture.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vantrel_export_dll PATH COUNT\n");
    return 64;
  }
  try {
    vantrel::bench::ExportDllImage(std::atoi(argv[2])).writeTo(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vantrel_export_dll: %s\n", error.what());
    return 1;
  }
  return 0;
}
