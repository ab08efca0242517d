/* The floor of a CGI request: a program that prints a fixed page and exits. */
#include <stdio.h>

static const char kPage[] =
    "Content-Type: text/html\n\n"
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"Shift_JIS\">\n"
    "<title>Trivial</title>\n</head>\n<body>\n<h1>Trivial</h1>\n"
    "<p>A fixed page, printed by the smallest CGI program.</p>\n</body>\n</html>\n";

int main(void) {
  fwrite(kPage, 1, sizeof kPage - 1, stdout);
  return fflush(stdout) == 0 ? 0 : 1;
}
