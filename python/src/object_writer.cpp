// SPDX-License-Identifier: Apache-2.0
#include "object_writer.h"

namespace vantrel::python {

void ObjectWriter::Hand() {
  if (interrupted_) throw Interrupted();
  const PyGILState_STATE state = PyGILState_Ensure();
  builder_->Feed(events_.events());
  if (SignalPending()) {
    builder_->FailWithCurrentError();
    interrupted_ = true;
  }
  PyGILState_Release(state);
  events_.Clear();
  if (interrupted_) throw Interrupted();
}

}  // namespace vantrel::python
