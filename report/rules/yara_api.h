// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <yara.h>

#include "rule_set.h"

namespace vantrel::rules {

// libyara's functions, resolved once at first use (libyara is opened then); its global state is
// initialised once for the process. Throws MissingLibrary when libyara cannot be had.
struct YaraApi {
  decltype(yr_initialize)* initialize;
  decltype(yr_compiler_create)* compilerCreate;
  decltype(yr_compiler_destroy)* compilerDestroy;
  decltype(yr_compiler_set_callback)* compilerSetCallback;
  decltype(yr_compiler_add_fd)* compilerAddFd;
  decltype(yr_compiler_define_integer_variable)* compilerDefineInteger;
  decltype(yr_compiler_define_boolean_variable)* compilerDefineBoolean;
  decltype(yr_compiler_define_float_variable)* compilerDefineFloat;
  decltype(yr_compiler_define_string_variable)* compilerDefineString;
  decltype(yr_compiler_get_rules)* compilerGetRules;
  decltype(yr_rules_load)* rulesLoad;
  decltype(yr_rules_load_stream)* rulesLoadStream;
  decltype(yr_rules_save_stream)* rulesSaveStream;
  decltype(yr_rules_destroy)* rulesDestroy;
  decltype(yr_rules_get_stats)* rulesGetStats;
  decltype(yr_rules_define_integer_variable)* rulesDefineInteger;
  decltype(yr_rules_define_boolean_variable)* rulesDefineBoolean;
  decltype(yr_rules_define_float_variable)* rulesDefineFloat;
  decltype(yr_rules_define_string_variable)* rulesDefineString;
  decltype(yr_scanner_create)* scannerCreate;
  decltype(yr_scanner_destroy)* scannerDestroy;
  decltype(yr_scanner_set_callback)* scannerSetCallback;
  decltype(yr_scanner_set_timeout)* scannerSetTimeout;
  decltype(yr_scanner_scan_mem)* scannerScanMem;
};

const YaraApi& Api();

struct RuleSet::Compiled {
  YR_RULES* rules = nullptr;
  ~Compiled() {
    if (rules != nullptr) Api().rulesDestroy(rules);
  }
};

}  // namespace vantrel::rules
