// The system object: root of the script name space, owner of the request's databases, the
// login and the attachment files, and the script host the template engine asks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/attachments.h"
#include "app/login.h"
#include "app/request.h"
#include "app/script_objects.h"
#include "odb/access_helpers.h"
#include "odb/database_set.h"
#include "template/item_object_view.h"
#include "template/script_host.h"

namespace nimbex {

class Response;
class ScriptContext;

// What the system object is bound to; everything outlives it.
struct SystemBinding {
  const std::string& base_directory;  // ends with a separator
  Request& request;
  Response& response;
  const CgiEnvironment& env;
  ScriptContext& script;
  std::function<void(std::string)> set_redirect_target;
};

// The engine's object operations: stored items as the object model has them, plus the
// in-memory script objects, the computed properties of module menu entries and the hooks
// modules give their classes (app/class_behaviour.h).
class SystemObjectView : public PersistentItemView {
 public:
  explicit SystemObjectView(SystemObject& system) : system_(system) {}

  bool Is(PersistentItem* x, InterfaceKind kind) override;
  Value GetProperty(PersistentItem* x, std::string_view name) override;
  Value Call(PersistentItem* x, std::string_view method, const std::vector<Value>& args) override;
  std::vector<int32_t> ListMemberIds(PersistentItem* x) override;
  int32_t ItemsCount(PersistentItem* x) override;
  Value ItemsAt(PersistentItem* x, int32_t index) override;
  Value ItemsIndexed(PersistentItem* x, int32_t index) override;

 private:
  SystemObject& system_;
};

class SystemObject : public ScriptObject, public TopLevelRoot {
 public:
  // The version and build texts scripts read.
  static constexpr std::string_view kVersion = "3.0";
  static constexpr std::string_view kBuild = "2.7";

  explicit SystemObject(SystemBinding binding);
  ~SystemObject() override;
  const char* ClassName() const override { return "System"; }

  // The script host to register with the template engine.
  ScriptHost& script_host() { return host_; }

  // The request's parts.
  const std::string& base_directory() const { return b_.base_directory; }
  Request& request() { return b_.request; }
  ParameterList& parameters() { return b_.request.parameters; }
  Response& response() { return b_.response; }
  const CgiEnvironment& env() const { return b_.env; }
  ScriptContext& script() { return b_.script; }
  DatabaseSet& databases() { return databases_; }
  Login& login() { return login_; }
  AttachmentStore& attachments() { return attachments_; }
  // The request's start time and the local date of it.
  int32_t now() const { return now_; }
  const Date& today() const { return today_; }
  // The logged-in user (kind 2), or null.
  PersistentItem* current_user() const { return login_.current_user(); }

  // The phases the application hands over.
  void EstablishLogin() { login_.EstablishLogin(); }
  // Commits the databases, then, only when they committed, the attachment files.
  void Commit();
  void CloseAll() { databases_.CloseAll(); }

  // The top-level names, in order: the module databases' roots (opening the database),
  // "Command", "MIME", "Components", "Login", the script objects, then the main database's
  // top-level objects. Null when the name answers nothing.
  PersistentItem* FindTopLevel(std::string_view name) {
    int64_t miss_stamp;
    return FindTopLevel(name, &miss_stamp);
  }
  // The same, setting `*miss_stamp` as ScriptHost::FindTopLevelStamped does: a miss that
  // holds while top_level_stamp() stays the same.
  PersistentItem* FindTopLevel(std::string_view name, int64_t* miss_stamp);
  // The main database's root_changes() while it is open, else 0: only the main database's
  // top-level names change within a request, and opening or closing it changes the count.
  int64_t top_level_stamp() {
    const Database* main = databases_.OpenMain();
    return main != nullptr ? main->root_changes() : 0;
  }
  // A new top-level item: in the module's database for a module database name, else in
  // the main database. Null when there is no such database or the name is taken.
  PersistentItem* NewTopLevel(std::string_view name, std::string_view class_name) override;

  // Runs a command of a command set as a template would; Empty when there is none.
  Value RunCommand(std::string_view set, std::string_view command,
                   const std::vector<Value>& args = {});
  // Runs one module command handler.
  Value RunHandler(CommandHandler handler, const std::vector<Value>& args);
  // True once any module command has started in this request: pages that only display
  // (no command has run) may present lists in a display order.
  bool command_has_run() const { return command_has_run_; }

  // The in-memory script object that the handle is, or null for a stored item. Script
  // objects belong to no database, and an item of a database never stops being one of its
  // own.
  ScriptObject* AsScriptObject(PersistentItem* x);

  // Scripts' view of the system object.
  Value Property(std::string_view name) override;
  bool SetValue(std::string_view name, const Value& value) override;
  PersistentItem* GetObject(std::string_view name) override { return FindTopLevel(name); }
  Value Invoke(std::string_view method, const std::vector<Value>& args) override;

  // The value fields of scalars, with the holiday lookup of this request.
  Value ValueField(const Value& value, std::string_view field);
  bool csv_output() const { return csv_; }
  // True when the "Holidays" map holds an entry under the date.
  bool IsHoliday(const Date& date);

  // The computed properties of a module menu entry (class "NimbexModule"): "Installed",
  // "Available", "TopPage", "Sub"; nothing for any other name.
  std::optional<Value> ModuleEntryProperty(PersistentItem* entry, std::string_view name);

  // The access check of page templates: returns or throws the login page's key.
  void Access(const std::vector<Value>& args);

  // True for a name the system answers itself: "System", a system property or one of the
  // script objects ("Login", "Cookie", ...), alone or as the head of a "."-path such as
  // "Login.Name" or "IsPost.x". A request parameter of such a name would shadow what the
  // system says about the request, the login or the administrator.
  static bool IsSystemName(std::string_view name);

 private:
  class Host : public ScriptHost {
   public:
    explicit Host(nimbex::SystemObject& system) : system_(system) {}
    ObjectView& objects() override { return system_.view_; }
    PersistentItem* SystemObject() override { return &system_; }
    PersistentItem* FindTopLevel(std::string_view name) override {
      return system_.FindTopLevel(name);
    }
    PersistentItem* FindTopLevelStamped(std::string_view name, int64_t* miss_stamp) override {
      return system_.FindTopLevel(name, miss_stamp);
    }
    int64_t top_level_stamp() override { return system_.top_level_stamp(); }
    Value ValueField(const Value& value, std::string_view field) override {
      return system_.ValueField(value, field);
    }
    bool csv_output() override { return system_.csv_; }
    std::string FormatView(std::string_view text) override;

   private:
    nimbex::SystemObject& system_;
  };

  // The system functions that need the request; the pure ones live elsewhere.
  Value ContentType(const std::vector<Value>& args);
  Value CreateObject(const std::vector<Value>& args);
  Value GetParameter(const std::vector<Value>& args);
  Value SetParameter(const std::vector<Value>& args);
  Value Redirect(const std::vector<Value>& args);
  Value SetPassword(const std::vector<Value>& args);
  Value AccessFunction(const std::vector<Value>& args);
  Value SendFileFunction(const std::vector<Value>& args);
  Value DiskFreeSpace();
  bool ModuleInstalled(std::string_view module) const;

  struct ModuleEntryFlags {
    bool installed;
    bool available;
  };
  using PropertyGetter = Value (*)(SystemObject&);
  using PropertyEntry = std::pair<std::string_view, PropertyGetter>;
  // The readable system properties.
  static std::span<const PropertyEntry> Properties();
  using Function = Value (SystemObject::*)(const std::vector<Value>& args);
  struct FunctionEntry {
    std::string_view name;
    Function run;
  };

  SystemBinding b_;
  int32_t now_;
  Date today_;
  DatabaseSet databases_;
  Login login_;
  AttachmentStore attachments_;
  SystemObjectView view_;
  Host host_;
  int holiday_colouring_ = 1;
  bool csv_ = false;
  bool command_has_run_ = false;
  int week_start_ = -1;
  CommandObject command_;
  MimeObject mime_;
  ComponentsObject components_;
  CookieObject cookie_;
  EnvObject env_object_;
  DateIteratorObject week_;
  DateIteratorObject month_;
  DateIteratorObject year_;
  std::map<PersistentItem*, ModuleEntryFlags> module_entries_;
  // What FindTopLevel found for a name in a database's root (a module root, a top-level
  // object of the main database, or no entry at all in the main database's root), with
  // that database's root_changes() of the moment: a page looks its loop variables up
  // thousands of times and its top-level objects dozens, and each search walks every
  // module, script object and root child name.
  struct TopLevelAnswer {
    std::string name;
    const Database* database = nullptr;
    int64_t root_changes = -1;
    PersistentItem* item = nullptr;  // null: the main database's root has no such entry
  };
  std::array<TopLevelAnswer, 32> top_level_answers_;
};

}  // namespace nimbex
