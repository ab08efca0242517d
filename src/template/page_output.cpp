// Passing gathered page text to its sink.
#include "template/page_output.h"

namespace nimbex {

void PageOutput::Flush() {
  if (pending_.empty()) return;
  sink_.Write(pending_);
  pending_.clear();
}

}  // namespace nimbex
