// SPDX-License-Identifier: Apache-2.0
#include "trust.h"

#include <pybind11/stl.h>

#include <optional>
#include <string>

namespace vantrel::python {
namespace {

std::optional<std::string> PathText(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  const py::object path = py::module_::import("os").attr("fsdecode")(value);
  std::string text = path.cast<std::string>();
  if (text.empty()) throw py::value_error(std::string(name) + " must not be empty");
  return text;
}

std::shared_ptr<const TrustStore> Load(TrustSources sources, py::handle trustTime) {
  if (!trustTime.is_none()) {
    if (!py::isinstance<py::str>(trustTime)) throw py::type_error("trust_time must be a str or None");
    const std::string text = trustTime.cast<std::string>();
    sources.time = ParseTrustTime(text);
    if (!sources.time) throw py::value_error("invalid trust_time '" + text + "' (YYYY-MM-DDTHH:MM:SSZ)");
  }
  try {
    const py::gil_scoped_release released;
    return TrustStore::Load(sources);
  } catch (const TrustSourceError& error) {
    if (error.status() == 2) {
      PyErr_SetString(PyExc_OSError, error.what());
      throw py::error_already_set();
    }
    throw py::value_error(error.what());
  }
}

}  // namespace

std::shared_ptr<const TrustStore> TrustFromArguments(py::handle caFile, py::handle caPath, py::handle crlFile,
                                                     py::handle trustTime) {
  TrustSources sources;
  sources.caFile = PathText(caFile, "ca_file").value_or("");
  sources.caPath = PathText(caPath, "ca_path").value_or("");
  sources.crlFile = PathText(crlFile, "crl_file").value_or("");
  if (sources.caFile.empty() && sources.caPath.empty()) {
    if (!sources.crlFile.empty() || !trustTime.is_none())
      throw py::value_error("crl_file and trust_time need ca_file or ca_path");
    return nullptr;
  }
  return Load(std::move(sources), trustTime);
}

void RegisterTrust(py::module_& module) {
  py::class_<SentTrust>(module, "_Trust");
  // For vantrel-scan's workers: the roots from the bundles' text, as --ca-file and --crl-file read them.
  module.def(
      "_trust",
      [](py::bytes caText, py::bytes crlText, py::handle trustTime) {
        TrustSources sources;
        sources.caText = caText.cast<std::string>();
        sources.crlText = crlText.cast<std::string>();
        if (sources.caText.empty()) throw py::value_error("the CA bundle is empty");
        return SentTrust{Load(std::move(sources), trustTime)};
      },
      py::arg("ca_text"), py::arg("crl_text") = py::bytes(), py::arg("trust_time") = py::none());
}

}  // namespace vantrel::python
