// SPDX-License-Identifier: Apache-2.0
#include "object_writer.h"

namespace vantrel::python {

// Feeds the recorded events to the builder under the GIL, then empties the buffer.
void ObjectWriter::Hand() {
  const PyGILState_STATE state = PyGILState_Ensure();
  builder_->Feed(events_.events());
  PyGILState_Release(state);
  events_.Clear();
}

}  // namespace vantrel::python
