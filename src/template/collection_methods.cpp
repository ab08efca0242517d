// Method calls from scripts: the built-in collection methods, tried before an object's own.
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

using MethodFn = void (*)(ObjectView& view, PersistentItem* x, const MethodArgs& a, Value* result);

struct CollectionMethod {
  int arity;
  ObjectKind kind;
  const char* name;         // null: any name
  const char* conversions;  // per argument: 'A' value, 'I' integer, 'O' object
  MethodFn run;
};

// A member given by O counts only when it is a stored item.
PersistentItem* StoredMember(ObjectView& view, PersistentItem* object) {
  return object != nullptr && view.Is(object, ObjectKind::kPersistent) ? object : nullptr;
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

#define NIMBEX_METHOD(body) [](ObjectView& v, PersistentItem* x, const MethodArgs& a, Value* r) body

// Tried in order: the first row whose argument count, kind and name match runs.
const CollectionMethod kCollectionMethods[] = {
    {0, ObjectKind::kItems, "RemoveAll", "", NIMBEX_METHOD({ v.ItemsRemoveAll(x); })},
    {0, ObjectKind::kRecord, "RemoveAll", "", NIMBEX_METHOD({ v.RecordRemoveAllFields(x); })},
    {0, ObjectKind::kList, "RemoveAll", "", NIMBEX_METHOD({ v.ListRemoveAll(x); })},
    {0, ObjectKind::kMap, "RemoveAll", "", NIMBEX_METHOD({ v.MapRemoveAll(x); })},
    {0, ObjectKind::kList, "RemoveHead", "", NIMBEX_METHOD({ v.ListRemoveHead(x); })},
    {0, ObjectKind::kList, "RemoveTail", "", NIMBEX_METHOD({ v.ListRemoveTail(x); })},
    {0, ObjectKind::kList, "GetHead", "", NIMBEX_METHOD({ *r = RefOrEmpty(v.ListGetHead(x)); })},
    {0, ObjectKind::kList, "GetTail", "", NIMBEX_METHOD({ *r = RefOrEmpty(v.ListGetTail(x)); })},

    {1, ObjectKind::kItems, "Add", "A", NIMBEX_METHOD({ v.ItemsAppend(x, a.value[0]); })},
    {1, ObjectKind::kItems, "Set", "A", NIMBEX_METHOD({ SetItemsFromLines(v, x, a.value[0]); })},
    {1, ObjectKind::kItems, "Remove", "I", NIMBEX_METHOD({ v.ItemsRemoveAt(x, a.number[0]); })},
    {1, ObjectKind::kItems, "RemoveValue", "A",
     NIMBEX_METHOD({ v.ItemsRemoveValue(x, a.value[0]); })},
    {1, ObjectKind::kItems, "Contains", "A",
     NIMBEX_METHOD({ *r = Value::Integer(v.ItemsContains(x, a.value[0]) ? 1 : 0); })},
    {1, ObjectKind::kList, "Add", "O", NIMBEX_METHOD({
       if (PersistentItem* m = StoredMember(v, a.object[0])) v.ListAdd(x, m);
     })},
    {1, ObjectKind::kList, "AddTail", "O", NIMBEX_METHOD({
       if (PersistentItem* m = StoredMember(v, a.object[0])) v.ListAddTail(x, m);
     })},
    {1, ObjectKind::kList, "AddHead", "O", NIMBEX_METHOD({
       if (PersistentItem* m = StoredMember(v, a.object[0])) v.ListAddHead(x, m);
     })},
    {1, ObjectKind::kList, "Remove", "I", NIMBEX_METHOD({ v.ListRemoveId(x, a.number[0]); })},
    {1, ObjectKind::kList, "Contains", "I",
     NIMBEX_METHOD({ *r = Value::Integer(v.ListContains(x, a.number[0]) ? 1 : 0); })},
    {1, ObjectKind::kList, "OrderUp", "I", NIMBEX_METHOD({ v.ListOrderUp(x, a.number[0]); })},
    {1, ObjectKind::kList, "OrderDown", "I", NIMBEX_METHOD({ v.ListOrderDown(x, a.number[0]); })},
    {1, ObjectKind::kMap, "Remove", "A",
     NIMBEX_METHOD({ v.MapRemoveItem(x, a.value[0].AsInteger()); })},
    {1, ObjectKind::kRecord, "Remove", "I",
     NIMBEX_METHOD({ v.RecordRemoveField(x, a.number[0]); })},

    {2, ObjectKind::kMap, "Put", "AO", NIMBEX_METHOD({
       if (PersistentItem* m = StoredMember(v, a.object[1])) v.MapInsert(x, a.value[0], m);
     })},
    {2, ObjectKind::kMap, "Remove", "AI",
     NIMBEX_METHOD({ v.MapRemove(x, a.value[0], a.number[1]); })},
    {2, ObjectKind::kMap, nullptr, "", NIMBEX_METHOD({})},
    {2, ObjectKind::kRecord, "Put", "IA",
     NIMBEX_METHOD({ v.RecordSetField(x, a.number[0], a.value[1]); })},

    {3, ObjectKind::kMap, "Rehash", "AIA",
     NIMBEX_METHOD({ v.MapReKey(x, a.value[0], a.number[1], a.value[2]); })},
};

#undef NIMBEX_METHOD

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
    for (size_t i = 0; i < arity; ++i) {
      std::string_view token = tokens[first_arg + i];
      switch (row->conversions[i]) {
        case 'A': args.value[i] = script.EvalArgument(token); break;
        case 'I': args.number[i] = script.EvalInteger(token); break;
        case 'O': args.object[i] = script.EvalObject(token); break;
      }
    }
    Value result;
    row->run(view, object, args, &result);
    return result;
  }
  std::vector<Value> values;
  for (size_t i = first_arg; i < tokens.size(); ++i) values.push_back(script.EvalArgument(tokens[i]));
  return view.Call(object, method, values);
}

}  // namespace nimbex
