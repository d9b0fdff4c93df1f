// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace vantrel::python {

// For vantrel.similar: TLSH's distance and ssdeep's match score of two digests as the JSON holds
// them; None when either is not a digest.
pybind11::object TlshDistanceOf(const std::string& first, const std::string& second);
pybind11::object SsdeepScoreOf(const std::string& first, const std::string& second);

}  // namespace vantrel::python
