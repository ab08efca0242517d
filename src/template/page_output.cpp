// Passing gathered page text to its sink.
#include "template/page_output.h"

namespace nimbex {

void PageOutput::Flush() {
  if (pending_.empty()) return;
  sink_.WriteGathered(pending_);
  pending_.clear();
}

void PageSink::TakeGathered() const {
  if (gathered_ != nullptr) gathered_->Flush();
}

}  // namespace nimbex
