// SPDX-License-Identifier: Apache-2.0
#include "similarity.h"

#include <optional>

#include "similarity_digests.h"

namespace py = pybind11;

namespace vantrel::python {
namespace {

py::object IntOrNone(const std::optional<int>& value) {
  if (!value) return py::none();
  return py::int_(*value);
}

}  // namespace

py::object TlshDistanceOf(const std::string& first, const std::string& second) {
  return IntOrNone(TlshDistance(first, second));
}

py::object SsdeepScoreOf(const std::string& first, const std::string& second) {
  return IntOrNone(SsdeepScore(first, second));
}

}  // namespace vantrel::python
