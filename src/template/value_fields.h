// The fields a scalar value answers after ".": dates, times, colours, check boxes, numbers.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "odb/value.h"

namespace nimbex {

// What the fields need from the running request.
struct FieldContext {
  Date today;
  // The holiday-colouring switch: when false no holiday lookup is made.
  bool holiday_colouring = true;
  // The weekday "NextWeek" and "PrevWeek" step to (0 = Sunday), or -1 for whole weeks.
  int week_start = -1;
  // Whether a date is listed as a holiday; may be empty (no holidays).
  std::function<bool(const Date&)> is_holiday;
};

// The field `field` of `v`, or Empty when the field does not apply to the value.
Value ValueField(const Value& v, std::string_view field, const FieldContext& ctx);

// AsInteger with thousands separators ("1,234,567"); negative values as "-" and the
// grouped absolute value.
std::string GroupThousands(int32_t n);

}  // namespace nimbex
