// The CGI entry point: hands the command line to the one Application.
#include "app/application.h"

int main(int argc, char** argv) { return nimbex::TheApplication().Run(argc, argv); }
