// Method calls from scripts: the built-in collection methods, tried before an object's own.
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "template/script_context.h"
#include "template/statement.h"

namespace nimbex {
namespace {

// Arguments after conversion; each position is converted the way its method asks.
struct MethodArgs {
  Value value[3];
  int32_t number[3] = {0, 0, 0};
  PersistentItem* object[3] = {nullptr, nullptr, nullptr};
};

// One call of a table row: the collection, its converted arguments and the result.
struct MethodCall {
  ObjectView& v;
  PersistentItem* x;
  const MethodArgs& a;
  Value& result;
};

using MethodFn = void (*)(const MethodCall& c);

struct CollectionMethod {
  int arity;
  InterfaceKind kind;
  const char* name;  // null: any name
  // Per argument: 'A' value, 'I' integer, 'O' object; empty for a row that evaluates
  // none of its arguments.
  const char* conversions;
  MethodFn run;
};

// A member given by O counts only when it is a stored item.
PersistentItem* StoredMember(ObjectView& view, PersistentItem* object) {
  return object != nullptr && view.Is(object, InterfaceKind::kPersistent) ? object : nullptr;
}

Value RefOrEmpty(PersistentItem* object) {
  return object != nullptr ? Value::Object(object) : Value();
}

// Replaces the values with the lines of a text: LF ends a line, a CR before it is
// dropped, empty lines are skipped.
void SetItemsFromLines(ObjectView& view, PersistentItem* x, const Value& text_value) {
  view.ItemsRemoveAll(x);
  std::string text = text_value.ToText();
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) view.ItemsAppend(x, Value::String(line));
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
}

// Tried in order: the first row whose argument count, kind and name match runs.
constexpr CollectionMethod kCollectionMethods[] = {
    {0, InterfaceKind::kItems, "RemoveAll", "",
     [](const MethodCall& c) { c.v.ItemsRemoveAll(c.x); }},
    {0, InterfaceKind::kRecord, "RemoveAll", "",
     [](const MethodCall& c) { c.v.RecordRemoveAllFields(c.x); }},
    {0, InterfaceKind::kList, "RemoveAll", "", [](const MethodCall& c) { c.v.ListRemoveAll(c.x); }},
    {0, InterfaceKind::kMap, "RemoveAll", "", [](const MethodCall& c) { c.v.MapRemoveAll(c.x); }},
    {0, InterfaceKind::kList, "RemoveHead", "",
     [](const MethodCall& c) { c.v.ListRemoveHead(c.x); }},
    {0, InterfaceKind::kList, "RemoveTail", "",
     [](const MethodCall& c) { c.v.ListRemoveTail(c.x); }},
    {0, InterfaceKind::kList, "GetHead", "",
     [](const MethodCall& c) { c.result = RefOrEmpty(c.v.ListGetHead(c.x)); }},
    {0, InterfaceKind::kList, "GetTail", "",
     [](const MethodCall& c) { c.result = RefOrEmpty(c.v.ListGetTail(c.x)); }},

    {1, InterfaceKind::kItems, "Add", "A",
     [](const MethodCall& c) { c.v.ItemsAppend(c.x, c.a.value[0]); }},
    {1, InterfaceKind::kItems, "Set", "A",
     [](const MethodCall& c) { SetItemsFromLines(c.v, c.x, c.a.value[0]); }},
    {1, InterfaceKind::kItems, "Remove", "I",
     [](const MethodCall& c) { c.v.ItemsRemoveAt(c.x, c.a.number[0]); }},
    {1, InterfaceKind::kItems, "RemoveValue", "A",
     [](const MethodCall& c) { c.v.ItemsRemoveValue(c.x, c.a.value[0]); }},
    {1, InterfaceKind::kItems, "Contains", "A",
     [](const MethodCall& c) {
       c.result = Value::Integer(c.v.ItemsContains(c.x, c.a.value[0]) ? 1 : 0);
     }},
    {1, InterfaceKind::kList, "Add", "O",
     [](const MethodCall& c) {
       if (PersistentItem* m = StoredMember(c.v, c.a.object[0])) c.v.ListAdd(c.x, m);
     }},
    {1, InterfaceKind::kList, "AddTail", "O",
     [](const MethodCall& c) {
       if (PersistentItem* m = StoredMember(c.v, c.a.object[0])) c.v.ListAddTail(c.x, m);
     }},
    {1, InterfaceKind::kList, "AddHead", "O",
     [](const MethodCall& c) {
       if (PersistentItem* m = StoredMember(c.v, c.a.object[0])) c.v.ListAddHead(c.x, m);
     }},
    {1, InterfaceKind::kList, "Remove", "I",
     [](const MethodCall& c) { c.v.ListRemoveId(c.x, c.a.number[0]); }},
    {1, InterfaceKind::kList, "Contains", "I",
     [](const MethodCall& c) {
       c.result = Value::Integer(c.v.ListContains(c.x, c.a.number[0]) ? 1 : 0);
     }},
    {1, InterfaceKind::kList, "OrderUp", "I",
     [](const MethodCall& c) { c.v.ListOrderUp(c.x, c.a.number[0]); }},
    {1, InterfaceKind::kList, "OrderDown", "I",
     [](const MethodCall& c) { c.v.ListOrderDown(c.x, c.a.number[0]); }},
    {1, InterfaceKind::kMap, "Remove", "A",
     [](const MethodCall& c) { c.v.MapRemoveItem(c.x, c.a.value[0].AsInteger()); }},
    {1, InterfaceKind::kRecord, "Remove", "I",
     [](const MethodCall& c) { c.v.RecordRemoveField(c.x, c.a.number[0]); }},

    {2, InterfaceKind::kMap, "Put", "AO",
     [](const MethodCall& c) {
       if (PersistentItem* m = StoredMember(c.v, c.a.object[1]))
         c.v.MapInsert(c.x, c.a.value[0], m);
     }},
    {2, InterfaceKind::kMap, "Remove", "AI",
     [](const MethodCall& c) { c.v.MapRemove(c.x, c.a.value[0], c.a.number[1]); }},
    {2, InterfaceKind::kMap, nullptr, "", [](const MethodCall& c) {}},
    {2, InterfaceKind::kRecord, "Put", "IA",
     [](const MethodCall& c) { c.v.RecordSetField(c.x, c.a.number[0], c.a.value[1]); }},

    {3, InterfaceKind::kMap, "Rehash", "AIA",
     [](const MethodCall& c) { c.v.MapReKey(c.x, c.a.value[0], c.a.number[1], c.a.value[2]); }},
};

// Every row converts all of its arguments or none, so CallMethod never reads past a
// conversion string.
constexpr bool ConversionsFitArity() {
  for (const CollectionMethod& row : kCollectionMethods) {
    size_t length = std::char_traits<char>::length(row.conversions);
    if (length != 0 && length != static_cast<size_t>(row.arity)) return false;
  }
  return true;
}
static_assert(ConversionsFitArity());

const CollectionMethod* FindCollectionMethod(ObjectView& view, PersistentItem* x,
                                             std::string_view method, size_t arity) {
  for (const CollectionMethod& row : kCollectionMethods) {
    if (static_cast<size_t>(row.arity) != arity) continue;
    if (row.name != nullptr && !EqualsNoCase(method, row.name)) continue;
    if (view.Is(x, row.kind)) return &row;
  }
  return nullptr;
}

}  // namespace

Value CallMethod(ScriptContext& script, PersistentItem* object, std::string_view method,
                 const TokenList& tokens, size_t first_arg) {
  ObjectView& view = script.objects();
  size_t arity = tokens.size() > first_arg ? tokens.size() - first_arg : 0;
  if (const CollectionMethod* row = FindCollectionMethod(view, object, method, arity)) {
    MethodArgs args;
    size_t converted = row->conversions[0] == '\0' ? 0 : arity;
    for (size_t i = 0; i < converted; ++i) {
      std::string_view token = tokens[first_arg + i];
      switch (row->conversions[i]) {
        case 'A':
          args.value[i] = script.EvalArgument(token);
          break;
        case 'I':
          args.number[i] = script.EvalInteger(token);
          break;
        case 'O':
          args.object[i] = script.EvalObject(token);
          break;
      }
    }
    Value result;
    row->run(MethodCall{view, object, args, result});
    return result;
  }
  std::vector<Value> values;
  for (size_t i = first_arg; i < tokens.size(); ++i)
    values.push_back(script.EvalArgument(tokens[i]));
  return view.Call(object, method, values);
}

}  // namespace nimbex
