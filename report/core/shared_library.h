// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

namespace vantrel {

// Thrown when a library that a mode needs is not installed; the message names the Debian package
// that brings it.
class MissingLibrary : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A shared library opened at its first use, so that a run that never needs it neither pays for
// loading it nor fails without it. Typical use, one per library, in the one file that calls it:
//
//   SharedLibrary& Fuzzy() {
//     static SharedLibrary library("libfuzzy.so.2", "libfuzzy2");
//     return library;
//   }
//   auto* hash = Fuzzy().Function<decltype(fuzzy_hash_buf)>("fuzzy_hash_buf");
//
// Safe to call from several threads; the library stays loaded until the process ends.
class SharedLibrary {
 public:
  SharedLibrary(std::string soname, std::string package);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // False when the library cannot be loaded; it is then looked for only once.
  bool Available();
  // The address of a symbol; throws MissingLibrary when the library or the symbol is missing.
  void* Symbol(const char* name);
  template <typename Signature>
  Signature* Function(const char* name) {
    return reinterpret_cast<Signature*>(Symbol(name));
  }

 private:
  void Load();

  std::string soname_;
  std::string package_;
  std::once_flag loaded_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace vantrel
