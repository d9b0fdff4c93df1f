// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "trust.h"

namespace vantrel::python {

namespace py = pybind11;

// The files vantrel-report -r lists for the operands, in its order: (path, found in a folder,
// the reason it cannot be read or b"") for each, paths as bytes.
py::list ListFilesForScan(const std::vector<std::string>& operands, bool recursive);

// The line vantrel-report -r --json writes for one file, as bytes with its line break (None for a
// file found in a folder that is no PE file), its status, the error's message (b"" when none) and
// the size of the file read (None when it was not read, or only its first bytes were).
// With rules (a vantrel.Rules), the line of vantrel-report -r --json --yara; with matchesOnly, None
// for a file the rules do not match. trust: the roots a scan sent, or null.
py::tuple JsonLine(const std::string& path, bool found, const std::string& readError, bool wholeFile,
                   py::handle rules, bool matchesOnly, const SentTrust* trust);

}  // namespace vantrel::python
