// The host a template engine uses before the system object is registered.
#include "template/script_host.h"

#include "template/formatters.h"
#include "template/value_fields.h"

namespace nimbex {

Value EmptyScriptHost::ValueField(const Value& value, std::string_view field) {
  FieldContext context;
  context.today = Today();
  return nimbex::ValueField(value, field, context);
}

std::string EmptyScriptHost::FormatView(std::string_view text) { return ViewFormat(text); }

}  // namespace nimbex
