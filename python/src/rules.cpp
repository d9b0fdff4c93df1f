// SPDX-License-Identifier: Apache-2.0
#include "rules.h"

#include <string>
#include <vector>

#include "shared_library.h"
#include "source.h"
#include "version.h"

namespace vantrel::python {
namespace {

// Marks the pickled state, so that only what a Rules object wrote is read back as compiled rules.
constexpr const char* kStateTag = "vantrel-rules/1";

struct PyRules {
  std::shared_ptr<const rules::RuleSet> rules;
};

std::vector<std::string> PathsOf(py::handle paths) {
  std::vector<std::string> out;
  std::string path;
  if (PyUnicode_Check(paths.ptr()) || PyBytes_Check(paths.ptr()) || PyObject_HasAttrString(paths.ptr(), "__fspath__")) {
    if (!PathBytes(paths.ptr(), path)) throw py::error_already_set();
    out.push_back(path);
    return out;
  }
  for (const py::handle item : py::iter(paths)) {
    if (!PathBytes(item.ptr(), path)) throw py::error_already_set();
    out.push_back(path);
  }
  if (out.empty()) throw py::value_error("paths names no rules");
  return out;
}

// An int, a bool, a float or a str, each defined with its own type.
std::vector<rules::RuleDefine> DefinesOf(py::handle defines) {
  std::vector<rules::RuleDefine> out;
  if (defines.is_none()) return out;
  if (!PyDict_Check(defines.ptr())) throw py::type_error("defines must be a dict of str to int, bool, float or str");
  for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(defines)) {
    if (!PyUnicode_Check(key.ptr())) throw py::type_error("a define's name must be a str");
    rules::RuleDefine define{key.cast<std::string>(), {}};
    if (PyBool_Check(value.ptr())) {
      define.value = value.ptr() == Py_True ? "true" : "false";
    } else if (PyLong_Check(value.ptr())) {
      define.value = py::str(value).cast<std::string>();
    } else if (PyFloat_Check(value.ptr())) {
      define.value = py::repr(value).cast<std::string>();
      if (define.value.find_first_of(".en") == std::string::npos) define.value += ".0";
    } else if (PyUnicode_Check(value.ptr())) {
      define.value = value.cast<std::string>();
      define.text = true;
    } else {
      throw py::type_error("a define's value must be an int, bool, float or str");
    }
    out.push_back(std::move(define));
  }
  return out;
}

[[noreturn]] void Raise(const rules::RulesError& error) {
  std::string text;
  for (const std::string& line : error.messages()) text.append(text.empty() ? "" : "\n").append(line);
  if (error.kind() == rules::RulesError::Kind::Unreadable) {
    PyErr_SetString(PyExc_OSError, text.c_str());
    throw py::error_already_set();
  }
  throw py::value_error(text);
}

constexpr const char* kRulesDoc = R"(Rules(paths, *, defines=None)
--

YARA rules compiled once with libyara, for analyze(source, rules=...), scan(..., rules=...) and
vantrel-scan --yara. paths: a .yar/.yara file or a folder of them (each file its own namespace,
named by its path relative to the folder), or an iterable of such paths. defines: external
variables, a dict of names to int, bool, float or str. A Rules object may be shared by threads;
pickled (as for a Dask worker) it carries the rules compiled in this run, never their source.
Rules that do not compile raise ValueError with "RULES:LINE: message" for every error; a rules
file that cannot be read OSError.)";

}  // namespace

std::shared_ptr<const rules::RuleSet> RulesOf(py::handle rules) {
  if (rules.is_none()) return nullptr;
  if (!py::isinstance<PyRules>(rules)) throw py::type_error("rules must be a vantrel.Rules or None");
  return rules.cast<const PyRules&>().rules;
}

void RegisterRules(py::module_& module) {
  py::class_<PyRules>(module, "Rules", kRulesDoc)
      .def(py::init([](py::handle paths, py::handle defines) {
             const std::vector<std::string> sources = PathsOf(paths);
             const std::vector<rules::RuleDefine> defined = DefinesOf(defines);
             try {
               const py::gil_scoped_release released;
               return PyRules{std::make_shared<const rules::RuleSet>(rules::RuleSet::Compile(sources, defined))};
             } catch (const rules::RulesError& error) {
               const py::gil_scoped_acquire held;
               Raise(error);
             } catch (const MissingLibrary& missing) {
               const py::gil_scoped_acquire held;
               throw py::import_error(missing.what());
             }
           }),
           py::arg("paths"), py::kw_only(), py::arg("defines") = py::none())
      .def_property_readonly("rule_count", [](const PyRules& self) { return self.rules->ruleCount(); })
      .def(py::pickle(
          [](const PyRules& self) {
            const std::vector<std::uint8_t> saved = self.rules->Save();
            return py::make_tuple(kStateTag, kVersion,
                                  py::bytes(reinterpret_cast<const char*>(saved.data()), saved.size()));
          },
          [](const py::tuple& state) {
            if (state.size() != 3 || state[0].cast<std::string>() != kStateTag ||
                state[1].cast<std::string>() != kVersion)
              throw py::value_error("not the state of a vantrel.Rules of this version");
            const std::string saved = state[2].cast<std::string>();
            try {
              return PyRules{std::make_shared<const rules::RuleSet>(rules::RuleSet::FromSaved(
                  {reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size()}))};
            } catch (const rules::RulesError& error) {
              Raise(error);
            }
          }));
}

}  // namespace vantrel::python
