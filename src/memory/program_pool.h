// The pool behind the program's operator new and delete, where a program links them in.
#pragma once

#include "memory/block_pool.h"

namespace nimbex::memory {

// The pool that serves the program's small allocations. It lives as long as the process:
// it is never destroyed, so blocks freed by other static destructors still find it.
// Defined only in programs linked with global_new.cpp.
BlockPool& ProgramPool();

}  // namespace nimbex::memory
