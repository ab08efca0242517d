// Test doubles for the template engine: in-memory objects, a fake system object, and a
// harness that renders pages from a temporary folder into a memory stream.
#pragma once

#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/request.h"
#include "app/response.h"
#include "common/captured_output.h"
#include "common/test_files.h"
#include "odb/value.h"
#include "template/object_view.h"
#include "template/script_host.h"
#include "template/template_engine.h"

namespace nimbex::testing {

// One object of any kinds; the view below reads and changes these fields.
struct FakeObject {
  std::set<InterfaceKind> kinds{InterfaceKind::kPersistent, InterfaceKind::kObject};
  int32_t id = 0;
  std::vector<std::pair<std::string, Value>> properties;
  std::map<std::string, FakeObject*> children;         // lower-case names
  std::map<std::string, FakeObject*> relations;        // lower-case names
  std::vector<Value> items;                            // Items
  std::vector<FakeObject*> members;                    // List
  std::map<int32_t, Value> fields;                     // Record
  std::vector<std::pair<Value, FakeObject*>> entries;  // Map
  std::vector<std::string> calls;                      // "Method(arg,arg)" for each own Call
  Value call_result;
  // When set, runs on each own Call and gives its result.
  std::function<Value(const std::vector<Value>&)> method;

  void Set(std::string_view name, Value v);
  const Value* Get(std::string_view name) const;
};

PersistentItem* Handle(FakeObject* object);
FakeObject* Fake(PersistentItem* handle);

class FakeObjectView : public ObjectView {
 public:
  bool Is(PersistentItem* x, InterfaceKind kind) override;
  int32_t Id(PersistentItem* x) override { return Fake(x)->id; }
  Value GetProperty(PersistentItem* x, std::string_view name) override;
  void SetValue(PersistentItem* x, std::string_view name, const Value& value) override;
  void RemoveProperty(PersistentItem* x, std::string_view name) override;
  PersistentItem* GetObject(PersistentItem* x, std::string_view name) override;
  PersistentItem* GetRelation(PersistentItem* x, std::string_view name) override;
  bool SetObject(PersistentItem* x, std::string_view name, PersistentItem* child) override;
  bool RemoveObject(PersistentItem* x, std::string_view name) override;
  Value Call(PersistentItem* x, std::string_view method, const std::vector<Value>& args) override;

  int32_t ItemsCount(PersistentItem* x) override;
  Value ItemsAt(PersistentItem* x, int32_t index) override;
  bool ItemsAppend(PersistentItem* x, const Value& value) override;
  bool ItemsRemoveAt(PersistentItem* x, int32_t index) override;
  void ItemsRemoveValue(PersistentItem* x, const Value& value) override;
  void ItemsRemoveAll(PersistentItem* x) override { Fake(x)->items.clear(); }
  bool ItemsContains(PersistentItem* x, const Value& value) override;

  Value RecordGetField(PersistentItem* x, int32_t number) override;
  bool RecordSetField(PersistentItem* x, int32_t number, const Value& value) override;
  bool RecordRemoveField(PersistentItem* x, int32_t number) override;
  void RecordRemoveAllFields(PersistentItem* x) override { Fake(x)->fields.clear(); }

  int32_t ListCount(PersistentItem* x) override;
  std::vector<int32_t> ListMemberIds(PersistentItem* x) override;
  PersistentItem* ListGet(PersistentItem* x, int32_t id) override;
  PersistentItem* ListGetHead(PersistentItem* x) override;
  PersistentItem* ListGetTail(PersistentItem* x) override;
  bool ListAdd(PersistentItem* x, PersistentItem* member) override {
    return ListAddTail(x, member);
  }
  bool ListAddHead(PersistentItem* x, PersistentItem* member) override;
  bool ListAddTail(PersistentItem* x, PersistentItem* member) override;
  bool ListRemoveId(PersistentItem* x, int32_t id) override;
  bool ListRemoveHead(PersistentItem* x) override;
  bool ListRemoveTail(PersistentItem* x) override;
  void ListRemoveAll(PersistentItem* x) override { Fake(x)->members.clear(); }
  bool ListContains(PersistentItem* x, int32_t id) override;
  bool ListOrderUp(PersistentItem* x, int32_t id) override;
  bool ListOrderDown(PersistentItem* x, int32_t id) override;

  bool MapInsert(PersistentItem* x, const Value& key, PersistentItem* member) override;
  bool MapRemove(PersistentItem* x, const Value& key, int32_t id) override;
  bool MapRemoveItem(PersistentItem* x, int32_t id) override;
  void MapRemoveAll(PersistentItem* x) override { Fake(x)->entries.clear(); }
  PersistentItem* MapGetItem(PersistentItem* x, int32_t id) override;
  bool MapReKey(PersistentItem* x, const Value& old_key, int32_t id, const Value& new_key) override;
};

// The system object: names registered with AddTopLevel; "CSV" set on it switches the
// CSV form on; value fields and the view formatter are the real ones.
class FakeHost : public ScriptHost {
 public:
  FakeHost();
  ObjectView& objects() override { return view_; }
  PersistentItem* SystemObject() override { return Handle(system_); }
  PersistentItem* FindTopLevel(std::string_view name) override;
  // Every miss holds until a top-level name is added or removed.
  PersistentItem* FindTopLevelStamped(std::string_view name, int64_t* miss_stamp) override;
  int64_t top_level_stamp() override { return top_level_stamp_; }
  Value ValueField(const Value& value, std::string_view field) override;
  bool csv_output() override;
  std::string FormatView(std::string_view text) override;

  // A new object owned by the host, with these kinds (persistent is added).
  FakeObject& NewObject(std::initializer_list<InterfaceKind> kinds = {InterfaceKind::kObject},
                        int32_t id = 0);
  void AddTopLevel(const std::string& name, FakeObject& object);
  void RemoveTopLevel(const std::string& name);
  FakeObject& system() { return *system_; }

 private:
  FakeObjectView view_;
  std::deque<FakeObject> objects_;
  FakeObject* system_;
  std::map<std::string, FakeObject*> top_level_;  // lower-case names
  int64_t top_level_stamp_ = 1;
};

// Pages in a temporary page/ folder, rendered by one engine into a memory stream.
class EngineHarness {
 public:
  EngineHarness();

  // page/<name>.html
  void WritePage(const std::string& name, const std::string& text) const;
  // page/<relative path>, exactly as named
  void WritePageFile(const std::string& relative_path, const std::string& text) const;
  // Renders and returns what this rendering wrote. Error keys propagate.
  std::string Render(const std::string& name = "index");
  // Writes `text` as page "t" and renders it.
  std::string RenderText(const std::string& text);
  // What was written since the last Render or TakeOutput.
  std::string TakeOutput();

  ParameterList& params() { return params_; }
  FakeHost& host() { return host_; }
  TemplateEngine& engine() { return engine_; }
  Response& response() { return response_; }
  const std::string& dir() const { return dir_; }

 private:
  TempDir temp_;
  std::string dir_ = temp_.base();
  CapturedOutput out_;
  MapEnvironment env_;
  Response response_;
  ParameterList params_;
  FakeHost host_;
  TemplateEngine engine_;
};

// A parameter list in request order, values typed with Value::FromText.
void AddParams(ParameterList& list,
               std::initializer_list<std::pair<const char*, const char*>> params);

}  // namespace nimbex::testing
