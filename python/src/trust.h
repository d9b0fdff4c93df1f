// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "authenticode_trust.h"

namespace vantrel::python {

namespace py = pybind11;

// The trusted roots of analyze(ca_file=, ca_path=, crl_file=, trust_time=): null when neither
// ca_file nor ca_path is given. A source that cannot be read raises OSError; one that holds no
// certificate, or a trust_time that is no "YYYY-MM-DDTHH:MM:SSZ", ValueError.
std::shared_ptr<const TrustStore> TrustFromArguments(py::handle caFile, py::handle caPath, py::handle crlFile,
                                                     py::handle trustTime);

// The roots a scan sends to its workers: the bundles' PEM text, loaded once per process and
// kept for the scans that send the same text again.
struct SentTrust {
  std::shared_ptr<const TrustStore> store;
};
void RegisterTrust(py::module_& module);

}  // namespace vantrel::python
