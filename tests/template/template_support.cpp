// Test doubles for the template engine.
#include "template_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "template/formatters.h"
#include "template/value_fields.h"

namespace nimbex::testing {
namespace {

std::string Lower(std::string_view name) { return ToLowerAscii(name); }

FakeObject* FindIn(const std::map<std::string, FakeObject*>& map, std::string_view name) {
  auto it = map.find(Lower(name));
  return it == map.end() ? nullptr : it->second;
}

std::vector<FakeObject*>::iterator MemberWithId(FakeObject* list, int32_t id) {
  return std::find_if(list->members.begin(), list->members.end(),
                      [id](FakeObject* m) { return m->id == id; });
}

}  // namespace

void FakeObject::Set(std::string_view name, Value v) {
  for (auto& [n, value] : properties) {
    if (EqualsNoCase(n, name)) {
      value = std::move(v);
      return;
    }
  }
  properties.emplace_back(std::string(name), std::move(v));
}

const Value* FakeObject::Get(std::string_view name) const {
  for (const auto& [n, value] : properties) {
    if (EqualsNoCase(n, name)) return &value;
  }
  return nullptr;
}

PersistentItem* Handle(FakeObject* object) { return reinterpret_cast<PersistentItem*>(object); }
FakeObject* Fake(PersistentItem* handle) { return reinterpret_cast<FakeObject*>(handle); }

bool FakeObjectView::Is(PersistentItem* x, InterfaceKind kind) {
  return Fake(x)->kinds.count(kind) != 0;
}

Value FakeObjectView::GetProperty(PersistentItem* x, std::string_view name) {
  const Value* v = Fake(x)->Get(name);
  return v != nullptr ? *v : Value();
}

void FakeObjectView::SetValue(PersistentItem* x, std::string_view name, const Value& value) {
  if (value.type() == ValueType::kObjectRef) return;
  if (value.IsEmpty()) {
    RemoveProperty(x, name);
  } else {
    Fake(x)->Set(name, value);
  }
}

void FakeObjectView::RemoveProperty(PersistentItem* x, std::string_view name) {
  auto& props = Fake(x)->properties;
  auto it = std::find_if(props.begin(), props.end(),
                         [name](const auto& p) { return EqualsNoCase(p.first, name); });
  if (it != props.end()) props.erase(it);
}

PersistentItem* FakeObjectView::GetObject(PersistentItem* x, std::string_view name) {
  FakeObject* child = FindIn(Fake(x)->children, name);
  return child != nullptr ? Handle(child) : nullptr;
}

PersistentItem* FakeObjectView::GetRelation(PersistentItem* x, std::string_view name) {
  FakeObject* other = FindIn(Fake(x)->relations, name);
  return other != nullptr ? Handle(other) : nullptr;
}

bool FakeObjectView::SetObject(PersistentItem* x, std::string_view name, PersistentItem* child) {
  Fake(x)->children[Lower(name)] = Fake(child);
  return true;
}

bool FakeObjectView::RemoveObject(PersistentItem* x, std::string_view name) {
  return Fake(x)->children.erase(Lower(name)) != 0;
}

Value FakeObjectView::Call(PersistentItem* x, std::string_view method,
                           const std::vector<Value>& args) {
  std::string call(method);
  call += '(';
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) call += ',';
    call += args[i].type() == ValueType::kObjectRef ? "<object>" : args[i].ToText();
  }
  call += ')';
  Fake(x)->calls.push_back(call);
  if (Fake(x)->method) return Fake(x)->method(args);
  return Fake(x)->call_result;
}

int32_t FakeObjectView::ItemsCount(PersistentItem* x) {
  return static_cast<int32_t>(Fake(x)->items.size());
}

Value FakeObjectView::ItemsAt(PersistentItem* x, int32_t index) {
  auto& items = Fake(x)->items;
  return index >= 0 && index < static_cast<int32_t>(items.size()) ? items[index] : Value();
}

bool FakeObjectView::ItemsAppend(PersistentItem* x, const Value& value) {
  if (value.IsEmpty() || value.type() == ValueType::kObjectRef) return false;
  Fake(x)->items.push_back(value);
  return true;
}

bool FakeObjectView::ItemsRemoveAt(PersistentItem* x, int32_t index) {
  auto& items = Fake(x)->items;
  if (index < 0 || index >= static_cast<int32_t>(items.size())) return false;
  items.erase(items.begin() + index);
  return true;
}

void FakeObjectView::ItemsRemoveValue(PersistentItem* x, const Value& value) {
  auto& items = Fake(x)->items;
  std::erase_if(items, [&value](const Value& v) { return Value::Compare(v, value) == 0; });
}

bool FakeObjectView::ItemsContains(PersistentItem* x, const Value& value) {
  for (const Value& v : Fake(x)->items) {
    if (Value::Compare(v, value) == 0) return true;
  }
  return false;
}

Value FakeObjectView::RecordGetField(PersistentItem* x, int32_t number) {
  auto it = Fake(x)->fields.find(number);
  return it == Fake(x)->fields.end() ? Value() : it->second;
}

bool FakeObjectView::RecordSetField(PersistentItem* x, int32_t number, const Value& value) {
  Fake(x)->fields[number] = value;
  return true;
}

bool FakeObjectView::RecordRemoveField(PersistentItem* x, int32_t number) {
  return Fake(x)->fields.erase(number) != 0;
}

int32_t FakeObjectView::ListCount(PersistentItem* x) {
  return static_cast<int32_t>(Fake(x)->members.size());
}

std::vector<int32_t> FakeObjectView::ListMemberIds(PersistentItem* x) {
  std::vector<int32_t> ids;
  for (FakeObject* m : Fake(x)->members) ids.push_back(m->id);
  return ids;
}

PersistentItem* FakeObjectView::ListGet(PersistentItem* x, int32_t id) {
  auto it = MemberWithId(Fake(x), id);
  return it == Fake(x)->members.end() ? nullptr : Handle(*it);
}

PersistentItem* FakeObjectView::ListGetHead(PersistentItem* x) {
  auto& m = Fake(x)->members;
  return m.empty() ? nullptr : Handle(m.front());
}

PersistentItem* FakeObjectView::ListGetTail(PersistentItem* x) {
  auto& m = Fake(x)->members;
  return m.empty() ? nullptr : Handle(m.back());
}

bool FakeObjectView::ListAddHead(PersistentItem* x, PersistentItem* member) {
  auto& m = Fake(x)->members;
  m.insert(m.begin(), Fake(member));
  return true;
}

bool FakeObjectView::ListAddTail(PersistentItem* x, PersistentItem* member) {
  Fake(x)->members.push_back(Fake(member));
  return true;
}

bool FakeObjectView::ListRemoveId(PersistentItem* x, int32_t id) {
  auto it = MemberWithId(Fake(x), id);
  if (it == Fake(x)->members.end()) return false;
  Fake(x)->members.erase(it);
  return true;
}

bool FakeObjectView::ListRemoveHead(PersistentItem* x) {
  auto& m = Fake(x)->members;
  if (m.empty()) return false;
  m.erase(m.begin());
  return true;
}

bool FakeObjectView::ListRemoveTail(PersistentItem* x) {
  auto& m = Fake(x)->members;
  if (m.empty()) return false;
  m.pop_back();
  return true;
}

bool FakeObjectView::ListContains(PersistentItem* x, int32_t id) {
  return MemberWithId(Fake(x), id) != Fake(x)->members.end();
}

bool FakeObjectView::ListOrderUp(PersistentItem* x, int32_t id) {
  auto it = MemberWithId(Fake(x), id);
  if (it == Fake(x)->members.end() || it == Fake(x)->members.begin()) return false;
  std::iter_swap(it, it - 1);
  return true;
}

bool FakeObjectView::ListOrderDown(PersistentItem* x, int32_t id) {
  auto it = MemberWithId(Fake(x), id);
  if (it == Fake(x)->members.end() || it + 1 == Fake(x)->members.end()) return false;
  std::iter_swap(it, it + 1);
  return true;
}

bool FakeObjectView::MapInsert(PersistentItem* x, const Value& key, PersistentItem* member) {
  Fake(x)->entries.emplace_back(key, Fake(member));
  return true;
}

bool FakeObjectView::MapRemove(PersistentItem* x, const Value& key, int32_t id) {
  auto& e = Fake(x)->entries;
  auto it = std::find_if(e.begin(), e.end(), [&](const auto& entry) {
    return Value::Compare(entry.first, key) == 0 && entry.second->id == id;
  });
  if (it == e.end()) return false;
  e.erase(it);
  return true;
}

bool FakeObjectView::MapRemoveItem(PersistentItem* x, int32_t id) {
  return std::erase_if(Fake(x)->entries, [id](const auto& e) { return e.second->id == id; }) != 0;
}

PersistentItem* FakeObjectView::MapGetItem(PersistentItem* x, int32_t id) {
  for (auto& [key, member] : Fake(x)->entries) {
    if (member->id == id) return Handle(member);
  }
  return nullptr;
}

bool FakeObjectView::MapReKey(PersistentItem* x, const Value& old_key, int32_t id,
                              const Value& new_key) {
  for (auto& [key, member] : Fake(x)->entries) {
    if (member->id == id && Value::Compare(key, old_key) == 0) {
      key = new_key;
      return true;
    }
  }
  return false;
}

FakeHost::FakeHost() {
  objects_.emplace_back();
  system_ = &objects_.back();
  system_->kinds = {InterfaceKind::kObject};  // not a stored item
}

PersistentItem* FakeHost::FindTopLevel(std::string_view name) {
  FakeObject* object = FindIn(top_level_, name);
  return object != nullptr ? Handle(object) : nullptr;
}

PersistentItem* FakeHost::FindTopLevelStamped(std::string_view name, int64_t* miss_stamp) {
  PersistentItem* found = FindTopLevel(name);
  *miss_stamp = found != nullptr ? 0 : top_level_stamp_;
  return found;
}

Value FakeHost::ValueField(const Value& value, std::string_view field) {
  FieldContext context;
  context.today = Date{2000, 3, 13};
  return nimbex::ValueField(value, field, context);
}

bool FakeHost::csv_output() {
  const Value* csv = system_->Get("CSV");
  return csv != nullptr && csv->AsInteger() != 0;
}

std::string FakeHost::FormatView(std::string_view text) { return ViewFormat(text); }

FakeObject& FakeHost::NewObject(std::initializer_list<InterfaceKind> kinds, int32_t id) {
  objects_.emplace_back();
  FakeObject& object = objects_.back();
  object.kinds = {InterfaceKind::kPersistent};
  object.kinds.insert(kinds.begin(), kinds.end());
  object.id = id;
  return object;
}

void FakeHost::AddTopLevel(const std::string& name, FakeObject& object) {
  top_level_[Lower(name)] = &object;
  ++top_level_stamp_;
}

void FakeHost::RemoveTopLevel(const std::string& name) {
  top_level_.erase(Lower(name));
  ++top_level_stamp_;
}

EngineHarness::EngineHarness() : response_(out_.file(), env_), engine_(response_) {
  std::filesystem::create_directory(dir_ + "page");
  engine_.set_base_directory(dir_);
  engine_.set_variables(params_);
  engine_.set_host(host_);
}

void EngineHarness::WritePage(const std::string& name, const std::string& text) const {
  WritePageFile(name + ".html", text);
}

void EngineHarness::WritePageFile(const std::string& relative_path, const std::string& text) const {
  std::ofstream(dir_ + "page/" + relative_path, std::ios::binary) << text;
}

std::string EngineHarness::TakeOutput() { return out_.Take(); }

std::string EngineHarness::Render(const std::string& name) {
  TakeOutput();
  engine_.RenderPage(name);
  return TakeOutput();
}

std::string EngineHarness::RenderText(const std::string& text) {
  WritePage("t", text);
  return Render("t");
}

void AddParams(ParameterList& list,
               std::initializer_list<std::pair<const char*, const char*>> params) {
  for (const auto& [name, value] : params) list.Append(name, Value::FromText(value));
}

}  // namespace nimbex::testing
