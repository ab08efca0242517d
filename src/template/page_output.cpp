// Passing gathered page text to the response.
#include "template/page_output.h"

#include "app/response.h"

namespace nimbex {

void PageOutput::Flush() {
  if (pending_.empty()) return;
  response_.WriteBody(pending_);
  pending_.clear();
}

}  // namespace nimbex
