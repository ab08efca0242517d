// Passing gathered page text to its sink.
#include "template/page_output.h"

namespace nimbex {

void PageOutput::Flush() {
  if (end_ == buffer_.get()) return;
  const std::string_view gathered(buffer_.get(), size());
  end_ = buffer_.get();
  sink_.WriteGathered(gathered);
}

void PageOutput::WriteLong(std::string_view text) {
  Flush();
  sink_.WriteGathered(text);
}

void PageSink::TakeGathered() const {
  if (gathered_ != nullptr) gathered_->Flush();
}

}  // namespace nimbex
