// SPDX-License-Identifier: Apache-2.0
#include "shared_library.h"

#include <dlfcn.h>

namespace vantrel {

SharedLibrary::SharedLibrary(std::string soname, std::string package)
    : soname_(std::move(soname)), package_(std::move(package)) {}

void SharedLibrary::Load() {
  std::call_once(loaded_, [this] {
    handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* reason = dlerror();
      error_ = soname_ + " cannot be loaded (install the Debian package " + package_ + ")";
      if (reason != nullptr) error_ += ": " + std::string(reason);
    }
  });
}

bool SharedLibrary::Available() {
  Load();
  return handle_ != nullptr;
}

void* SharedLibrary::Symbol(const char* name) {
  Load();
  if (handle_ == nullptr) throw MissingLibrary(error_);
  void* address = dlsym(handle_, name);
  if (address == nullptr) {
    throw MissingLibrary(soname_ + " has no symbol " + name + " (the Debian package " + package_ +
                         " may be of another version)");
  }
  return address;
}

}  // namespace vantrel
