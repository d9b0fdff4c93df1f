// SPDX-License-Identifier: Apache-2.0
#include "yara_api.h"

#include "shared_library.h"

namespace vantrel::rules {
namespace {

SharedLibrary& Yara() {
  static SharedLibrary library("libyara.so.9", "libyara9");
  return library;
}

}  // namespace

const YaraApi& Api() {
  static const YaraApi api = [] {
    SharedLibrary& lib = Yara();
    YaraApi a{
        lib.Function<decltype(yr_initialize)>("yr_initialize"),
        lib.Function<decltype(yr_compiler_create)>("yr_compiler_create"),
        lib.Function<decltype(yr_compiler_destroy)>("yr_compiler_destroy"),
        lib.Function<decltype(yr_compiler_set_callback)>("yr_compiler_set_callback"),
        lib.Function<decltype(yr_compiler_add_fd)>("yr_compiler_add_fd"),
        lib.Function<decltype(yr_compiler_define_integer_variable)>("yr_compiler_define_integer_variable"),
        lib.Function<decltype(yr_compiler_define_boolean_variable)>("yr_compiler_define_boolean_variable"),
        lib.Function<decltype(yr_compiler_define_float_variable)>("yr_compiler_define_float_variable"),
        lib.Function<decltype(yr_compiler_define_string_variable)>("yr_compiler_define_string_variable"),
        lib.Function<decltype(yr_compiler_get_rules)>("yr_compiler_get_rules"),
        lib.Function<decltype(yr_rules_load)>("yr_rules_load"),
        lib.Function<decltype(yr_rules_load_stream)>("yr_rules_load_stream"),
        lib.Function<decltype(yr_rules_save_stream)>("yr_rules_save_stream"),
        lib.Function<decltype(yr_rules_destroy)>("yr_rules_destroy"),
        lib.Function<decltype(yr_rules_get_stats)>("yr_rules_get_stats"),
        lib.Function<decltype(yr_rules_define_integer_variable)>("yr_rules_define_integer_variable"),
        lib.Function<decltype(yr_rules_define_boolean_variable)>("yr_rules_define_boolean_variable"),
        lib.Function<decltype(yr_rules_define_float_variable)>("yr_rules_define_float_variable"),
        lib.Function<decltype(yr_rules_define_string_variable)>("yr_rules_define_string_variable"),
        lib.Function<decltype(yr_scanner_create)>("yr_scanner_create"),
        lib.Function<decltype(yr_scanner_destroy)>("yr_scanner_destroy"),
        lib.Function<decltype(yr_scanner_set_callback)>("yr_scanner_set_callback"),
        lib.Function<decltype(yr_scanner_set_timeout)>("yr_scanner_set_timeout"),
        lib.Function<decltype(yr_scanner_scan_mem)>("yr_scanner_scan_mem"),
    };
    // Left initialised until the process ends: its modules are shared by every rule set.
    if (a.initialize() != ERROR_SUCCESS) throw MissingLibrary("libyara could not be initialised");
    return a;
  }();
  return api;
}

}  // namespace vantrel::rules
