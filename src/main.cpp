// The CGI entry point: hands the command line to the one Application.
#include <cstdio>
#include <cstdlib>

#include "app/application.h"

int main(int argc, char** argv) {
  int status = nimbex::TheApplication().Run(argc, argv);
  // Run has written the response and committed and closed every database; what is left is
  // memory, which the process's end returns at once. Destroying the application piece by
  // piece (the page's line trees, loaded items, parameters) would only delay the end of
  // the response that the web server waits for.
  std::fflush(stdout);
  std::_Exit(status);
}
