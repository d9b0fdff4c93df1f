// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace vantrel {

// Whether the file at path may be a PE file, from its first bytes alone: false only when those
// bytes were read and lack the MZ signature, or the PE signature where the DOS header's e_lfanew
// points. A file that cannot be opened or read may be one: its analysis says what went wrong.
// Reads a few bytes with pread and no mapping, so that a tree of mixed files is sorted cheaply.
bool MayBePeFile(const std::string& path);

}  // namespace vantrel
