// Name lookup of the script language: variables, the form-field rule, objects and tokens.
#include "template/script_context.h"

#include <bit>
#include <climits>
#include <iterator>

#include "base/text.h"
#include "template/script_text.h"

namespace nimbex {
namespace {

// 0x80 in each byte of `bytes` that is a '.', and nothing else: no carry crosses a byte.
uint64_t DotBytes(uint64_t bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kLow7 = 0x7f * kOnes;
  const uint64_t t = bytes ^ ('.' * kOnes);  // 0 in the dots' bytes
  return ~(((t & kLow7) + kLow7) | t | kLow7);
}

// The invalid time that an out-of-range form field gives.
constexpr Time kInvalidTime{-1, -1, -1, -1};

// A form field's number, or `missing` when it is absent or not an Integer.
int32_t FieldNumber(const Value* field, int32_t missing) {
  return field != nullptr && field->type() == ValueType::kInteger ? field->integer() : missing;
}

// Date fields are stored as 16 and 8 bits; a number that does not fit marks the field bad
// instead of wrapping into a different, possibly valid, date.
int8_t DateField(int32_t n) { return n >= -128 && n <= 127 ? static_cast<int8_t>(n) : -1; }

}  // namespace

const Value* ScriptContext::FindScalar(std::string_view name) const {
  const Parameter* p = scalars_->Find(name, RecentHint(name));
  return p != nullptr ? &p->value : nullptr;
}

void ScriptContext::SetScalar(std::string_view name, const Value& value) {
  SetScalar(name, value, RecentHint(name));
}

void ScriptContext::SetScalar(std::string_view name, const Value& value,
                              ParameterList::Hint& hint) {
  if (Parameter* p = scalars_->Find(name, hint)) {
    p->value = value;
  } else {
    scalars_->Append(std::string(name), value);
  }
}

void ScriptContext::RemoveScalar(std::string_view name) { scalars_->Remove(name); }

size_t ScriptContext::ObjectVariableIndex(std::string_view name) const {
  const uint64_t prefix = FoldedPrefix(name);
  auto named = [&](const ObjectVariable& v) {
    return v.folded_prefix == prefix && v.name.size() == name.size() &&
           (name.size() <= 8 || EqualsNoCaseSameSize(v.name, name));
  };
  if (indexed()) {
    for (size_t slot = IndexSlot(prefix, name.size()); index_[slot] != 0;
         slot = (slot + 1) % kIndexSlots) {
      const size_t i = index_[slot] - 1;
      if (named(object_variables_[i])) return i;
    }
    return object_variables_.size();
  }
  for (size_t i = 0; i < object_variables_.size(); ++i) {
    if (named(object_variables_[i])) return i;
  }
  return object_variables_.size();
}

// REQUIRES: indexed(), and the variable at `position` is not in the index yet.
void ScriptContext::IndexObjectVariable(size_t position) {
  const ObjectVariable& v = object_variables_[position];
  size_t slot = IndexSlot(v.folded_prefix, v.name.size());
  while (index_[slot] != 0) slot = (slot + 1) % kIndexSlots;
  index_[slot] = static_cast<uint8_t>(position + 1);
}

PersistentItem* ScriptContext::FindObjectVariable(std::string_view name) const {
  size_t i = ObjectVariableIndex(name);
  return i < object_variables_.size() ? object_variables_[i].object : nullptr;
}

void ScriptContext::BindObjectVariable(std::string_view name, PersistentItem* object) {
  // A loop binds its variable again on every pass; the head's slot knows its place.
  if (!name.empty() && name.size() <= kMaxHeadSize) {
    const uint64_t raw_prefix = RawPrefix(name);
    const HeadSlot& slot = heads_[HeadSlotIndex(raw_prefix, name.size())];
    if (slot.raw_prefix == raw_prefix && slot.size == name.size() &&
        slot.layout == variables_layout_ && slot.variable < object_variables_.size()) {
      object_variables_[slot.variable].object = object;
      return;
    }
  }
  size_t i = ObjectVariableIndex(name);
  if (i < object_variables_.size()) {
    object_variables_[i].object = object;
    return;
  }
  object_variables_.push_back(ObjectVariable{std::string(name), FoldedPrefix(name), object});
  ++variables_layout_;
  if (indexed()) IndexObjectVariable(i);
}

void ScriptContext::UnbindObjectVariable(std::string_view name) {
  size_t i = ObjectVariableIndex(name);
  if (i == object_variables_.size()) return;
  object_variables_.erase(object_variables_.begin() + i);
  ++variables_layout_;
  // Positions after it moved: the index is made again.
  index_.fill(0);
  if (indexed()) {
    for (size_t k = 0; k < object_variables_.size(); ++k) IndexObjectVariable(k);
  }
}

Value ScriptContext::SystemProperty(std::string_view name) {
  PersistentItem* system = host().SystemObject();
  return system != nullptr ? objects().GetProperty(system, name) : Value();
}

Value ScriptContext::LookupValue(std::string_view name) {
  // Most names are short: their first eight bytes at once show the first dot, whether
  // there is a second, and the head's own bytes.
  const uint64_t first8 = RawPrefix(name);
  uint64_t dots = DotBytes(first8);
  size_t dot;
  bool one_dot;
  if (dots != 0) {
    dot = static_cast<size_t>(std::countr_zero(dots)) / 8;
    dots &= dots - 1;
    one_dot = dots == 0 && (name.size() <= 8 || name.find('.', 8) == std::string_view::npos);
  } else {
    dot = name.size() <= 8 ? std::string_view::npos : name.find('.', 8);
    one_dot = dot == std::string_view::npos || name.find('.', dot + 1) == std::string_view::npos;
  }
  if (dot == std::string_view::npos) {
    if (const Value* v = FindScalar(name)) return *v;
    Value composite = CompositeField(name);
    if (composite.type() != ValueType::kEmpty) return composite;
    return SystemProperty(name);
  }
  std::string_view head = name.substr(0, dot);
  std::string_view rest = name.substr(dot + 1);
  // The head's RawPrefix is what of first8 comes before the dot.
  PersistentItem* object =
      dot == 0 || dot > kMaxHeadSize
          ? LookupHeadUnkept(head)
          : LookupHead(head, dot == 8 ? first8 : first8 & ((uint64_t{1} << (8 * dot)) - 1));
  if (object != nullptr) {
    // `$head.name`, the common reference, straight to the object when nothing else answers.
    if (one_dot && GoesToObject(rest)) return objects().GetProperty(object, rest);
    return MemberPath(object, rest);
  }
  if (const Value* whole = FindScalar(name)) return *whole;
  if (const Value* v = FindScalar(head)) return host().ValueField(*v, rest);
  if (IsDollarName(head)) {
    const Value* indirect = FindScalar(head.substr(1));
    std::string property = indirect != nullptr ? indirect->ToText() : std::string();
    return host().ValueField(SystemProperty(property), rest);
  }
  return host().ValueField(SystemProperty(head), rest);
}

// A form posts composite values as fields "name.Year", "name.Hour", ... and an image
// button as "name.x"; the bare name then stands for the whole.
Value ScriptContext::CompositeField(std::string_view name) {
  std::string key(name);
  key += '.';
  auto field = [&](std::string_view word) {
    key.resize(name.size() + 1);
    key += word;
    return FindScalar(key);
  };
  if (field("x") != nullptr) {
    Value one = Value::Integer(1);
    SetScalar(name, one);
    return one;
  }
  const Value* year = field("Year");
  const Value* hour = field("Hour");
  if (year == nullptr && hour == nullptr) return Value();

  Date date;
  if (year != nullptr) {
    int32_t y = FieldNumber(year, INT32_MIN);
    // A year that is no number, or does not fit, leaves the null (invalid) year.
    if (y >= -32767 && y <= 32767) date.year = static_cast<int16_t>(y);
    date.month = DateField(FieldNumber(field("Month"), -1));
    date.day = DateField(FieldNumber(field("Day"), -1));
  }
  Time time;
  if (hour != nullptr) {
    int32_t h = FieldNumber(hour, 0);
    int32_t m = FieldNumber(field("Minute"), 0);
    int32_t s = FieldNumber(field("Second"), 0);
    int32_t c = FieldNumber(field("Decimal"), 0);
    bool midnight_end = h == 24 && m == 0 && s == 0 && c == 0;
    bool in_range =
        h >= 0 && h <= 23 && m >= 0 && m <= 59 && s >= 0 && s <= 59 && c >= 0 && c <= 99;
    if (midnight_end || in_range) {
      time = Time{static_cast<int8_t>(h), static_cast<int8_t>(m), static_cast<int8_t>(s),
                  static_cast<int8_t>(c)};
    } else {
      time = kInvalidTime;
    }
  }
  if (year != nullptr && hour != nullptr) return Value::OfDateTime(DateTime{date, time});
  if (year != nullptr) return Value::OfDate(date);
  return Value::OfTime(time);
}

PersistentItem* ScriptContext::LookupHeadUnkept(std::string_view head) {
  if (EqualsNoCase(head, "System")) return host().SystemObject();
  if (PersistentItem* top = host().FindTopLevel(head)) return top;
  return FindObjectVariable(head);
}

PersistentItem* ScriptContext::ResolveHead(std::string_view head, uint64_t raw_prefix,
                                           HeadSlot& slot) {
  if (slot.raw_prefix != raw_prefix || slot.size != head.size()) {
    slot = HeadSlot{raw_prefix};
    slot.size = static_cast<uint8_t>(head.size());
  }
  // "System" is never kept as a miss, so it always comes here.
  if (EqualsNoCase(head, "System")) return host().SystemObject();
  if (slot.top_level_stamp == 0 || slot.top_level_stamp != host().top_level_stamp()) {
    if (PersistentItem* top = host().FindTopLevelStamped(head, &slot.top_level_stamp)) return top;
  }
  if (slot.layout != variables_layout_) {
    slot.variable = static_cast<uint32_t>(ObjectVariableIndex(head));
    slot.layout = variables_layout_;
  }
  return slot.variable < object_variables_.size() ? object_variables_[slot.variable].object
                                                  : nullptr;
}

PersistentItem* ScriptContext::ResolvePath(std::string_view path) {
  size_t dot = path.find('.');
  PersistentItem* object = LookupHead(path.substr(0, dot));
  while (object != nullptr && dot != std::string_view::npos) {
    path.remove_prefix(dot + 1);
    dot = path.find('.');
    object = Child(object, path.substr(0, dot));
  }
  return object;
}

// Nearly every reference ends in Property and StoredProperty, mostly with a plain name
// that goes straight to the object: the rare cases are kept apart so that these two stay
// small enough to be inlined.
Value ScriptContext::Property(PersistentItem* object, std::string_view name) {
  if (name.empty() || name[0] != '$') return StoredProperty(object, name);
  return SelectedProperty(object, name);
}

// `$x.$name`: the property, element or field that the scalar `name` selects.
Value ScriptContext::SelectedProperty(PersistentItem* object, std::string_view name) {
  const Value* selector = FindScalar(name.substr(1));
  if (selector != nullptr && selector->type() == ValueType::kInteger) {
    if (objects().Is(object, InterfaceKind::kItems)) {
      return objects().ItemsIndexed(object, selector->integer());
    }
    if (objects().Is(object, InterfaceKind::kRecord)) {
      return objects().RecordGetField(object, selector->integer());
    }
  }
  std::string text = selector != nullptr ? selector->ToText() : std::string();
  return StoredProperty(object, text);
}

ScriptContext::SpecialWord ScriptContext::SpecialWordOfSameStart(std::string_view name) {
  const SpecialWordEntry& entry = kSpecialWords[name.size()];
  return EqualsNoCaseSameSize(name, entry.text) ? entry.word : SpecialWord::kNone;
}

bool ScriptContext::GoesToObject(std::string_view name) {
  return (name.empty() || (name[0] != '$' && name[0] != '_')) &&
         SpecialWordOf(name) == SpecialWord::kNone;
}

// The property rules after "$"-indirection: hidden "_" names, collection counts, the id.
Value ScriptContext::StoredProperty(PersistentItem* object, std::string_view name) {
  if (!name.empty() && name[0] == '_') return Value();
  const SpecialWord word = SpecialWordOf(name);
  if (word == SpecialWord::kNone) return objects().GetProperty(object, name);
  return SpecialProperty(object, name, word);
}

// The words "id", "count", "isempty" and "head"; any other answer is the object's own.
Value ScriptContext::SpecialProperty(PersistentItem* object, std::string_view name,
                                     SpecialWord word) {
  ObjectView& view = objects();
  if (word == SpecialWord::kId) {
    int32_t id = view.Id(object);
    if (id != 0) return Value::Integer(id);
    return view.GetProperty(object, name);
  }
  // Only the collection words need to know what the object is.
  bool items = view.Is(object, InterfaceKind::kItems);
  if (!items && !view.Is(object, InterfaceKind::kList)) return view.GetProperty(object, name);
  // Counted only when asked: counting a row set builds its page, a folder loads its list.
  auto count = [&] { return items ? view.ItemsCount(object) : view.ListCount(object); };
  if (word == SpecialWord::kCount) return Value::Integer(count());
  if (word == SpecialWord::kIsEmpty) return Value::Integer(count() == 0 ? 1 : 0);
  if (items) return count() > 0 ? view.ItemsAt(object, 0) : Value();
  PersistentItem* head = view.ListGetHead(object);
  return head != nullptr ? Value::Integer(view.Id(head)) : Value();
}

Value ScriptContext::MemberPath(PersistentItem* object, std::string_view path) {
  while (true) {
    size_t dot = path.find('.');
    if (dot == std::string_view::npos) return Property(object, path);
    std::string_view first = path.substr(0, dot);
    std::string_view tail = path.substr(dot + 1);
    PersistentItem* child = Child(object, first);
    if (child == nullptr) return host().ValueField(Property(object, first), tail);
    object = child;
    path = tail;
  }
}

PersistentItem* ScriptContext::Child(PersistentItem* object, std::string_view name) {
  if (name.empty() || name[0] != '$') return NamedChild(object, name);
  const Value* selector = FindScalar(name.substr(1));
  if (selector == nullptr) return nullptr;
  ObjectView& view = objects();
  if (view.Is(object, InterfaceKind::kList) && selector->type() == ValueType::kInteger) {
    return view.ListGet(object, selector->integer());
  }
  if (view.Is(object, InterfaceKind::kMap)) return view.MapGetItem(object, selector->AsInteger());
  if (view.Is(object, InterfaceKind::kCalendar)) return view.CalendarMember(object, *selector);
  return NamedChild(object, selector->ToText());
}

PersistentItem* ScriptContext::NamedChild(PersistentItem* object, std::string_view name) {
  if (PersistentItem* child = objects().GetObject(object, name)) return child;
  if (objects().Is(object, InterfaceKind::kObject)) return objects().GetRelation(object, name);
  return nullptr;
}

Value ScriptContext::EvalValue(std::string_view token) {
  if (IsDollarName(token)) return LookupValue(token.substr(1));
  return Value::FromText(token);
}

Value ScriptContext::EvalArgument(std::string_view token) {
  if (IsDollarName(token)) {
    Value v = LookupValue(token.substr(1));
    if (v.type() != ValueType::kEmpty) return v;
    if (PersistentItem* object = ResolvePath(token.substr(1))) return Value::Object(object);
  } else if (token.find('$') == std::string_view::npos) {
    return Value::FromText(token);
  }
  return Value::String(Interpolate(token));
}

PersistentItem* ScriptContext::EvalObject(std::string_view token) {
  if (token.empty()) return nullptr;
  return ResolvePath(token.substr(1));
}

std::string ScriptContext::Interpolate(std::string_view token) {
  std::string out;
  size_t i = 0;
  while (i < token.size()) {
    if (IsReferenceStart(token, i)) {
      ReferenceScan ref = ScanReference(token, i);
      out += LookupValue(ref.name).ToText();
      i = ref.end;
    } else {
      out += token[i++];
    }
  }
  return out;
}

bool ScriptContext::IsTrue(const Value& value) {
  switch (value.type()) {
    case ValueType::kInteger:
    case ValueType::kTimeStamp:
      return value.integer() != 0;
    case ValueType::kFloat:
      return value.float_value() != 0;
    case ValueType::kString:
      return !value.string_view().empty();
    case ValueType::kDate:
      return value.date().IsValid();
    case ValueType::kTime:
      return value.time().IsValid();
    case ValueType::kDateTime:
      return value.date().IsValid() && value.time().IsValid();
    case ValueType::kObjectRef:
      return true;
    default:
      return false;
  }
}

}  // namespace nimbex
