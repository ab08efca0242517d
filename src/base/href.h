// The addresses a page may write into an href.
#pragma once

#include <string>
#include <string_view>

namespace nimbex {

// The address as a browser reads it out of an attribute: character references decoded
// (decimal, hexadecimal and the named ones that can spell a scheme), then tabs and line
// breaks removed and leading spaces and control bytes dropped, as URL parsing does.
std::string AddressAsBrowserReadsIt(std::string_view attribute_text);

// True for an address that may go into an href: one without a scheme (a relative address)
// or with the scheme http, https, ftp or mailto, judged on the address as a browser reads
// it, so that "java&#9;script:", "&#x6A;avascript:" or "JavaScript&colon;" never pass.
// Every place that stores or writes a link address asks this one function.
bool IsSafeLinkAddress(std::string_view address);

}  // namespace nimbex
