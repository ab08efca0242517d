// The run cycle of one request.
#include "app/application.h"

#include <cstdio>

namespace nimbex {

int Application::Run(int argc, char** argv) {
  std::fputs("Content-Type: text/html\n\n<html><body></body></html>\n", stdout);
  return 0;
}

Application& TheApplication() {
  static Application app;
  return app;
}

}  // namespace nimbex
