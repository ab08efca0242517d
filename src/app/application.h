// The application object that runs one CGI request through its phases.
#pragma once

namespace nimbex {

class Application {
 public:
  virtual ~Application() = default;
  int Run(int argc, char** argv);
};

Application& TheApplication();

}  // namespace nimbex
