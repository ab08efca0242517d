// In-process tests of the system object: top-level lookup, databases opened on first use,
// command dispatch, MIME, Components, module menu entries, access rights, attached files.
#include "app/system_object.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "app/class_behaviour.h"
#include "app/file_helpers.h"
#include "app/module_registry.h"
#include "app/response.h"
#include "base/error_key.h"
#include "common/captured_output.h"
#include "common/test_files.h"
#include "common/thrown_key.h"
#include "odb/class_table.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/list.h"
#include "odb/object.h"
#include "template/script_context.h"
#include "template/template_engine.h"

namespace nimbex {
namespace {

namespace fs = std::filesystem;
using testing::ThrownKey;

// A site folder and one system object bound to a request on it.
class SystemObjectTest : public ::testing::Test {
 protected:
  SystemObjectTest() {
    fs::create_directories(base_ + "data");
    fs::create_directories(base_ + "file");
  }

  SystemObject& System(bool is_post = false) {
    request_.is_post = is_post;
    system_ = std::make_unique<SystemObject>(
        SystemBinding{base_, request_, response_, env_, engine_.script(),
                      [this](std::string t) { redirect_ = std::move(t); }});
    system_->databases().set_is_post(is_post);
    return *system_;
  }
  // A database file with top-level Objects and their String properties.
  void MakeDatabase(const std::string& name,
                    std::map<std::string, std::map<std::string, std::string>> objects) {
    Database db;
    ASSERT_TRUE(db.Create(base_ + "data/" + name + ".odb", kModeReadWrite));
    for (const auto& [top, properties] : objects) {
      PersistentItem* object = db.NewItem("Object");
      ASSERT_TRUE(db.SetObject(top, object));
      for (const auto& [p, v] : properties) object->SetString(p, v);
    }
    ASSERT_TRUE(db.Commit());
  }
  std::string Tag(std::string_view top) {
    PersistentItem* item = system_->FindTopLevel(top);
    return item != nullptr ? item->GetProperty("Tag").ToText() : "(none)";
  }
  std::string Output() { return out_.text(); }

  testing::TempDir dir_;
  std::string base_ = dir_.base();
  testing::CapturedOutput out_;
  MapEnvironment env_;
  Request request_;
  Response response_{out_.file(), env_};
  TemplateEngine engine_{response_};
  std::string redirect_;
  std::unique_ptr<SystemObject> system_;
};

TEST_F(SystemObjectTest, TopLevelNamesAreLookedUpInTheirOrder) {
  MakeDatabase("nimbex", {{"Bulletin", {{"Tag", "main"}}},
                          {"Command", {{"Tag", "main"}}},
                          {"Login", {{"Tag", "main"}}},
                          {"Year", {{"Tag", "main"}}},
                          {"Settings", {{"Tag", "main"}}}});
  SystemObject& system = System();
  // A module database name never falls through to the main database.
  EXPECT_EQ(Tag("Bulletin"), "(none)");
  MakeDatabase("bulletin", {{"Bulletin", {{"Tag", "module"}}}});
  System();
  EXPECT_EQ(Tag("BULLETIN"), "module");
  EXPECT_STREQ(system_->FindTopLevel("command")->ClassName(), "Command");
  EXPECT_STREQ(system_->FindTopLevel("Mime")->ClassName(), "MIME");
  EXPECT_STREQ(system_->FindTopLevel("components")->ClassName(), "Components");
  EXPECT_EQ(system_->FindTopLevel("Login"), nullptr) << "nobody is logged in";
  EXPECT_STREQ(system_->FindTopLevel("YEAR")->ClassName(), "DateIterator");
  for (const char* name : {"Cookie", "Env", "week", "month"}) {
    EXPECT_NE(system_->FindTopLevel(name), nullptr) << name;
  }
  EXPECT_EQ(Tag("settings"), "main");
  EXPECT_EQ(system_->FindTopLevel("Nothing"), nullptr);
  (void)system;
}

TEST_F(SystemObjectTest, ANameThatAnsweredNothingIsFoundOnceTheTopLevelHoldsIt) {
  MakeDatabase("nimbex", {{"Settings", {{"Tag", "main"}}}});
  SystemObject& system = System(true);
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(system.FindTopLevel("Later"), nullptr);
  PersistentItem* made = system.NewTopLevel("Later", "Object");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(system.FindTopLevel("Later"), made) << "a new top-level object is seen at once";
  EXPECT_EQ(system.FindTopLevel("later"), made);
  ASSERT_TRUE(system.databases().Main()->RemoveObject("Later"));
  EXPECT_EQ(system.FindTopLevel("Later"), nullptr);

  // Another writer adds the name while this request has the database closed.
  EXPECT_EQ(system.FindTopLevel("Elsewhere"), nullptr);
  system.CloseAll();
  {
    Database other;
    ASSERT_TRUE(other.Open(base_ + "data/nimbex.odb", kModeReadWrite));
    PersistentItem* object = other.NewItem("Object");
    ASSERT_TRUE(other.SetObject("Elsewhere", object));
    object->SetString("Tag", "other");
    ASSERT_TRUE(other.Commit());
  }
  EXPECT_EQ(Tag("Elsewhere"), "other");
  // Names of the script objects and modules keep answering as before.
  EXPECT_STREQ(system.FindTopLevel("week")->ClassName(), "DateIterator");
  EXPECT_STREQ(system.FindTopLevel("week")->ClassName(), "DateIterator");
}

// A top-level object found once is not searched for again, but the name is asked afresh
// once the object is deleted (its root entry left behind) or its database reopened.
TEST_F(SystemObjectTest, AFoundTopLevelObjectIsLookedUpAgainOnceItChanges) {
  MakeDatabase("nimbex", {{"Settings", {{"Tag", "main"}}}});
  MakeDatabase("bulletin", {{"Bulletin", {{"Tag", "module"}}}});
  SystemObject& system = System(true);
  PersistentItem* settings = system.FindTopLevel("Settings");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(system.FindTopLevel("settings"), settings);
  EXPECT_EQ(system.FindTopLevel("Settings"), settings);
  ASSERT_TRUE(settings->Delete());
  EXPECT_EQ(system.FindTopLevel("Settings"), nullptr) << "deleted by other code";

  EXPECT_EQ(Tag("Bulletin"), "module");
  EXPECT_EQ(Tag("Bulletin"), "module");
  system.CloseAll();
  {
    Database other;
    ASSERT_TRUE(other.Open(base_ + "data/bulletin.odb", kModeReadWrite));
    other.GetObject("Bulletin")->SetString("Tag", "changed");
    ASSERT_TRUE(other.Commit());
  }
  EXPECT_EQ(Tag("Bulletin"), "changed") << "the database was opened again";
}

// A script's reference goes to an object variable while its head is no top-level name,
// and to the top-level object from the moment there is one, within the same request.
TEST_F(SystemObjectTest, AReferenceFollowsTopLevelNamesThatComeAndGoWithinTheRequest) {
  MakeDatabase("nimbex", {{"Settings", {{"Tag", "variable"}}}});
  SystemObject& system = System(true);
  ScriptContext& script = engine_.script();
  script.set_host(system.script_host());
  script.BindObjectVariable("Later", system.FindTopLevel("Settings"));
  const std::string ref = "Later.Tag";  // one text, as a page's token
  auto tag = [&] { return script.LookupValue(ref).ToText(); };
  EXPECT_EQ(tag(), "variable");
  EXPECT_EQ(tag(), "variable");
  PersistentItem* made = system.NewTopLevel("Later", "Object");
  ASSERT_NE(made, nullptr);
  made->SetString("Tag", "new");
  EXPECT_EQ(tag(), "new");
  ASSERT_TRUE(system.databases().Main()->RemoveObject("Later"));
  EXPECT_EQ(tag(), "variable");

  // Another writer adds the name while this request has the database closed.
  system.CloseAll();
  {
    Database other;
    ASSERT_TRUE(other.Open(base_ + "data/nimbex.odb", kModeReadWrite));
    PersistentItem* object = other.NewItem("Object");
    ASSERT_TRUE(other.SetObject("Later", object));
    object->SetString("Tag", "other");
    ASSERT_TRUE(other.Commit());
  }
  EXPECT_EQ(tag(), "other");
}

TEST_F(SystemObjectTest, ModuleDatabasesOpenOnFirstUseOnly) {
  MakeDatabase("nimbex", {{"Settings", {}}});
  MakeDatabase("bulletin", {{"Bulletin", {}}});
  SystemObject& system = System();
  DatabaseSet::ModuleDatabase* bulletin = system.databases().FindModule("Bulletin");
  EXPECT_FALSE(bulletin->database.is_open());
  system.FindTopLevel("Settings");
  EXPECT_FALSE(bulletin->database.is_open());
  PersistentItem* first = system.FindTopLevel("Bulletin");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(bulletin->database.is_open());
  EXPECT_EQ(system.FindTopLevel("bulletin"), first) << "the open database is used again";
  // Nobody logged in: no WebMail database, and no file is looked for.
  EXPECT_EQ(system.FindTopLevel("WebMail"), nullptr);
  EXPECT_FALSE(system.databases().FindModule("WebMail")->database.is_open());
  // A missing module file is not created by a lookup.
  EXPECT_EQ(system.FindTopLevel("Forum"), nullptr);
  EXPECT_FALSE(fs::exists(base_ + "data/forum.odb"));
}

Value Echo(SystemObject&, const CommandArguments& args) {
  return Value::Integer(static_cast<int32_t>(args.size()));
}
Value Fail(SystemObject&, const CommandArguments&) { ThrowError("ErrorTest"); }
constexpr CommandEntry kTestCommands[] = {{"Echo", Echo}, {"Fail", Fail}, {"echo", Fail}};

TEST_F(SystemObjectTest, CommandsAreMethodsOfTheirSetsFoundWithoutRegardToCase) {
  ASSERT_TRUE(RegisterCommandSet("Convert", kTestCommands));
  EXPECT_FALSE(RegisterCommandSet("Convert", kTestCommands)) << "a set is filled once";
  EXPECT_FALSE(RegisterCommandSet("NoSuchSet", kTestCommands));
  SystemObject& system = System();
  SystemObjectView& view = static_cast<SystemObjectView&>(system.script_host().objects());
  PersistentItem* convert = system.FindTopLevel("Command")->GetObject("CONVERT");
  ASSERT_NE(convert, nullptr);
  EXPECT_EQ(view.Call(convert, "ECHO", {Value::Integer(1), Value::Integer(2)}).AsInteger(), 2)
      << "the first match runs";
  EXPECT_EQ(ThrownKey([&] { view.Call(convert, "fail", {}); }), "ErrorTest");
  EXPECT_EQ(view.Call(convert, "Foo", {}).type(), ValueType::kEmpty);
  PersistentItem* address = system.FindTopLevel("Command")->GetObject("Address");
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(view.Call(address, "Foo", {}).type(), ValueType::kEmpty);
  EXPECT_EQ(system.FindTopLevel("Command")->GetObject("Nope"), nullptr);
  EXPECT_EQ(system.RunCommand("WebMail", "NoSuchCommand").type(), ValueType::kEmpty);
}

TEST_F(SystemObjectTest, MimeClassifiesTheAssignedFileName) {
  SystemObject& system = System();
  ObjectView& view = system.script_host().objects();
  PersistentItem* mime = system.FindTopLevel("MIME");
  struct Case {
    const char* file;
    const char* type;
    const char* sub_type;
  };
  for (const Case& c :
       {Case{"Report.PDF", "application", "pdf"}, Case{"a.b.JPG", "image", "jpeg"},
        Case{"archive", "", ""}, Case{"x.unknown", "", ""}, Case{"page.htm", "text", "html"},
        Case{"clip.movie", "video", "x-sgi-movie"}}) {
    view.SetValue(mime, "filename", Value::String(c.file));
    EXPECT_EQ(view.GetProperty(mime, "Type").ToText(), c.type) << c.file;
    EXPECT_EQ(view.GetProperty(mime, "subtype").ToText(), c.sub_type) << c.file;
  }
}

TEST_F(SystemObjectTest, ComponentsKnowWhatIsInstalledAndBackedUp) {
  fs::create_directories(base_ + "modules/Cabinet");
  fs::create_directories(base_ + "file/Nimbex/backup");
  std::ofstream(base_ + "file/Nimbex/backup/forum.odb") << "x";
  SystemObject& system = System();
  ObjectView& view = system.script_host().objects();
  PersistentItem* components = system.FindTopLevel("Components");
  PersistentItem* cabinet = components->GetObject("cabinet");
  ASSERT_NE(cabinet, nullptr);
  EXPECT_EQ(view.GetProperty(cabinet, "Installed").AsInteger(), 1);
  fs::remove_all(base_ + "modules/Cabinet");
  EXPECT_EQ(view.GetProperty(cabinet, "Installed").AsInteger(), 1) << "remembered";
  EXPECT_EQ(view.GetProperty(components->GetObject("Bulletin"), "Installed").AsInteger(), 0);
  EXPECT_EQ(view.GetProperty(components->GetObject("Forum"), "BackupTimeStamp").type(),
            ValueType::kTimeStamp);
  EXPECT_EQ(view.GetProperty(cabinet, "BackupTimeStamp").type(), ValueType::kEmpty);
  EXPECT_EQ(components->GetObject("Mail"), nullptr);
  EXPECT_EQ(view.GetProperty(&system, "BackupTimeStamp").type(), ValueType::kEmpty);
}

TEST_F(SystemObjectTest, ModuleMenuEntriesComputeTheirProperties) {
  fs::create_directories(base_ + "modules/Cabinet");
  {
    Database db;
    ASSERT_TRUE(db.Create(base_ + "data/nimbex.odb", kModeReadWrite));
    PersistentItem* menus = db.NewItem("Object");
    ASSERT_TRUE(db.SetObject("Menus", menus));
    struct Entry {
      const char* label;
      const char* type;
      const char* url;
      const char* top;
      int forbid;
    };
    for (const Entry& e : {Entry{"Schedule", "", "", "", 0}, Entry{"Cabinet", "m", "", "Docs", 1},
                           Entry{"Forum", "m", "http://x/", "", 0}}) {
      PersistentItem* item = db.NewItem("NimbexModule");
      ASSERT_TRUE(menus->SetObject(e.label, item));
      item->SetString("Label", e.label);
      if (*e.type) item->SetString("Type", e.type);
      if (*e.url) item->SetString("URL", e.url);
      if (*e.top) item->SetString("TopPage", e.top);
      item->SetInteger("Forbid", e.forbid);
    }
    ASSERT_TRUE(db.Commit());
  }
  SystemObject& system = System();
  ObjectView& view = system.script_host().objects();
  PersistentItem* menus = system.FindTopLevel("Menus");
  auto get = [&](const char* entry, const char* property) {
    return view.GetProperty(menus->GetObject(entry), property).ToText();
  };
  EXPECT_EQ(get("Schedule", "Installed"), "1");
  EXPECT_EQ(get("Schedule", "Available"), "1");
  EXPECT_EQ(get("Schedule", "TopPage"), "ScheduleIndex");
  EXPECT_EQ(get("Schedule", "Sub"), "MenuSchedule");
  EXPECT_EQ(get("Cabinet", "Installed"), "1");
  EXPECT_EQ(get("Cabinet", "Available"), "0") << "forbidden";
  EXPECT_EQ(get("Cabinet", "TopPage"), "Docs");
  EXPECT_EQ(get("Forum", "Installed"), "0");
  EXPECT_EQ(get("Forum", "Available"), "0");
  EXPECT_EQ(get("Forum", "TopPage"), "") << "a link elsewhere has no start page";
  EXPECT_EQ(get("Forum", "URL"), "http://x/");
}

TEST_F(SystemObjectTest, AccessFollowsTheModuleFlags) {
  MakeDatabase("nimbex", {{"Schedule", {{"vw", "1"}}}, {"Where", {{"vc", "0"}, {"oc", "1"}}}});
  MakeDatabase("bulletin", {{"Bulletin", {{"vr", "1"}}}});
  SystemObject& system = System();
  auto access = [&](std::vector<std::string> args) {
    std::vector<Value> values;
    for (const std::string& a : args) values.push_back(Value::String(a));
    return ThrownKey([&] { system.Access(values); });
  };
  struct Case {
    std::vector<std::string> args;
    std::string key;
  };
  const Case cases[] = {
      {{}, ""},
      {{"Admin"}, ""},  // no administrator password: everyone
      {{"login"}, "Login"},
      {{"Read", "Bulletin"}, "Login"},
      {{"Read", "Schedule"}, ""},
      {{"Write", "Schedule"}, "Login"},
      {{"WRITE", "Bulletin"}, ""},
      {{"Create", "Where"}, "Login"},
      {{"Create", "Schedule"}, ""},
      {{"Read", "Nothing"}, ""},
      {{"Post", "Forum"}, "ForumLogin"},
      {{"Read"}, ""},
      {{"Post"}, ""},
      {{"Other", "Bulletin"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(access(c.args), c.key) << (c.args.empty() ? "" : c.args[0]);
  }
  std::ofstream(base_ + "data/admin") << "object admin : Admin\n _md5=abc\nend\n";
  System();
  EXPECT_EQ(ThrownKey([&] { system_->Access({Value::String("Admin")}); }), "LoginAdmin");
}

TEST_F(SystemObjectTest, AccessLetsALoggedInUserPassAllButAdmin) {
  {
    Database db;
    ASSERT_TRUE(db.Create(base_ + "data/nimbex.odb", kModeReadWrite));
    PersistentItem* users = db.NewItem("Users");
    ASSERT_TRUE(db.SetObject("Users", users));
    PersistentItem* schedule = db.NewItem("Object");
    ASSERT_TRUE(db.SetObject("Schedule", schedule));
    schedule->SetInteger("vr", 1);
    schedule->SetInteger("vw", 1);
    PersistentItem* user = db.NewItem("User");
    ASSERT_TRUE(users->As<ListInterface>()->Add(user));
    ASSERT_TRUE(db.Commit());
    request_.parameters.Append("_System", Value::String("Login"));
    request_.parameters.Append("_Login", Value::Integer(1));
    request_.parameters.Append("_ID", Value::Integer(user->Id()));
    request_.parameters.Append("Password", Value::String(""));
  }
  std::ofstream(base_ + "data/admin") << "object admin : Admin\n _md5=abc\nend\n";
  SystemObject& system = System(true);
  system.EstablishLogin();
  ASSERT_NE(system.current_user(), nullptr);
  EXPECT_EQ(system.FindTopLevel("login"), system.current_user());
  for (const char* kind : {"Login", "Read", "Write", "Create", "Post"}) {
    EXPECT_EQ(ThrownKey([&] {
                system.Access({Value::String(kind), Value::String("Schedule")});
              }),
              "")
        << kind;
  }
  EXPECT_EQ(ThrownKey([&] { system.Access({Value::String("Admin")}); }), "LoginAdmin");
}

int login_probe_runs = 0;
Value LoginProbe(SystemObject&, const CommandArguments&) {
  ++login_probe_runs;
  return Value();
}

TEST_F(SystemObjectTest, ALoginRunsTheModulesLoginCommandsAndOpensTheirDatabasesForWriting) {
  // A module outside the table with nothing but a login handler.
  static const bool registered = RegisterModule({.name = "LoginProbe", .on_login = LoginProbe});
  ASSERT_TRUE(registered);
  int32_t user_id = 0;
  {
    Database db;
    ASSERT_TRUE(db.Create(base_ + "data/nimbex.odb", kModeReadWrite));
    PersistentItem* users = db.NewItem("Users");
    ASSERT_TRUE(db.SetObject("Users", users));
    PersistentItem* user = db.NewItem("User");
    ASSERT_TRUE(users->As<ListInterface>()->Add(user));
    user_id = user->Id();
    ASSERT_TRUE(db.Commit());
  }
  struct Case {
    const char* form;
    const char* password;
    const char* key;
    int runs;
  } cases[] = {
      {"_Login", "wrong", "ErrorLogin", 0},
      {"_Login", "", "", 1},
      // Nobody is logged in: the mailbox's List, first in table order, refuses the update.
      {"_Update", "", "ErrorNotLogin", 0},
      {"_Logout", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form + std::string(" ") + c.password);
    request_.parameters = ParameterList();
    request_.parameters.Append("_System", Value::String("Login"));
    request_.parameters.Append(c.form, Value::Integer(1));
    request_.parameters.Append("_ID", Value::Integer(user_id));
    request_.parameters.Append("Password", Value::String(c.password));
    login_probe_runs = 0;
    SystemObject& system = System(true);
    EXPECT_EQ(ThrownKey([&] { system.EstablishLogin(); }), c.key);
    EXPECT_EQ(login_probe_runs, c.runs);
  }
}

TEST_F(SystemObjectTest, AttachedFilesAreRecordedInUploadOrderAndWrittenAtCommit) {
  MakeDatabase("nimbex", {{"Article", {}}});
  request_.uploads.body = "firstsecond";
  request_.uploads.files = {
      {"File", Value::String("a.txt"), "text/plain", 0, 4},
      {"File", Value::String("b.gif"), "image/gif", 5, 10},
  };
  SystemObject& system = System(true);
  PersistentItem* article = system.FindTopLevel("Article");
  AttachFiles(system, article, "Bulletin", true);
  ListInterface* files = article->GetObject("Files")->As<ListInterface>();
  ASSERT_EQ(files->GetCount(), 2);
  PersistentItem* first = files->GetHead();
  PersistentItem* second = files->GetTail();
  EXPECT_EQ(first->GetProperty("FileName").ToText(), "a.txt");
  EXPECT_EQ(second->GetProperty("Type").ToText(), "image");
  EXPECT_EQ(second->GetProperty("SubType").ToText(), "gif");
  EXPECT_EQ(first->GetProperty("Date").ToText(), second->GetProperty("Date").ToText());
  EXPECT_EQ(first->GetProperty("TimeStamp").AsInteger(), system.now());
  EXPECT_EQ(second->GetProperty("TimeStamp").AsInteger(), system.now());
  std::string first_path = "file/" + DatedAttachmentPath("Bulletin", system.today(), first->Id());
  std::string second_path = "file/" + DatedAttachmentPath("Bulletin", system.today(), second->Id());
  EXPECT_FALSE(fs::exists(base_ + first_path)) << "nothing before commit";
  system.Commit();
  EXPECT_EQ(testing::ReadWholeFile(base_ + second_path), "second");

  // Removing lists each entry's stored file; the commit deletes them.
  System(true);
  PersistentItem* again = system_->FindTopLevel("Article");
  RemoveFiles(*system_, again, "Bulletin");
  EXPECT_EQ(system_->attachments().deletes().size(), 2u);
  request_.uploads.files.clear();
  system_->Commit();
  EXPECT_FALSE(fs::exists(base_ + first_path));
  EXPECT_FALSE(fs::exists(base_ + second_path));
}

TEST_F(SystemObjectTest, NoFilesAreWrittenWhenTheDatabasesFailToCommit) {
  MakeDatabase("nimbex", {{"Article", {}}});
  request_.uploads.body = "bytes";
  request_.uploads.files = {{"File", Value::String("a.txt"), "text/plain", 0, 4}};
  SystemObject& system = System(true);
  system.databases().set_free_space_probe([](const std::string&) { return uint64_t{1}; });
  PersistentItem* article = system.FindTopLevel("Article");
  AttachFiles(system, article, "Bulletin", true);
  EXPECT_EQ(ThrownKey([&] { system.Commit(); }), "ErrorDiskFull");
  EXPECT_FALSE(fs::exists(base_ + "file/Bulletin"));
}

// Every file under <base>file/, relative, with its size.
std::map<std::string, uintmax_t> StoredFiles(const std::string& base) {
  std::map<std::string, uintmax_t> files;
  std::error_code ec;
  if (!fs::exists(base + "file", ec)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(base + "file")) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), base).string()] = entry.file_size();
  }
  return files;
}

TEST_F(SystemObjectTest, AFileThatCannotBeWrittenLeavesTheOldFileAndNothingCommitted) {
  MakeDatabase("nimbex", {{"Article", {}}});
  request_.uploads.body = "old picture";
  request_.uploads.files = {{"File", Value::String("a.png"), "image/png", 0, 10}};
  SystemObject& system = System(true);
  AttachFiles(system, system.FindTopLevel("Article"), "Bulletin", true);
  system.Commit();
  const auto before = StoredFiles(base_);
  ASSERT_EQ(before.size(), 1u);

  // Replace it with a file larger than this process may write: the write fails half-way.
  request_.uploads.body = std::string(256 * 1024, 'n');
  request_.uploads.files = {{"File", Value::String("b.png"), "image/png", 0, 256 * 1024 - 1}};
  System(true);
  PersistentItem* article = system_->FindTopLevel("Article");
  RemoveFiles(*system_, article, "Bulletin");
  article->GetObject("Files")->As<ListInterface>()->RemoveAll();
  AttachFiles(*system_, article, "Bulletin", true);
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 64 * 1024;
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string key = ThrownKey([&] { system_->Commit(); });
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(key, "ErrorFileAttach");
  EXPECT_EQ(StoredFiles(base_), before) << "the old file stays, no partial file is left";
  System(true);
  ListInterface* files = system_->FindTopLevel("Article")->GetObject("Files")->As<ListInterface>();
  ASSERT_EQ(files->GetCount(), 1);
  EXPECT_EQ(files->GetHead()->GetProperty("FileName").ToText(), "a.png")
      << "the data still names the old file";
}

TEST_F(SystemObjectTest, TheFreeSpaceGuardCountsTheUploads) {
  struct Case {
    uint64_t free;
    const char* key;
  };
  const Case cases[] = {
      {kMinFreeDiskSpace + 99, "ErrorDiskFull"},  // room for the data, not for 100 more bytes
      {kMinFreeDiskSpace + 100, ""},
  };
  MakeDatabase("nimbex", {{"Article", {}}});
  for (const Case& c : cases) {
    request_.uploads.body = std::string(100, 'u');
    request_.uploads.files = {{"File", Value::String("a.txt"), "text/plain", 0, 99}};
    SystemObject& system = System(true);
    system.databases().set_free_space_probe([&](const std::string&) { return c.free; });
    AttachFiles(system, system.FindTopLevel("Article"), "Bulletin", true);
    EXPECT_EQ(ThrownKey([&] { system.Commit(); }), c.key) << c.free;
    EXPECT_EQ(StoredFiles(base_).size(), std::string(c.key).empty() ? 1u : 0u) << c.free;
    fs::remove_all(base_ + "file");
  }
}

// A stored class with hooks: a computed property from a stored one and the request, a
// method, and a walk in reverse of the stored order.
class Gauge : public Object {
 public:
  using Object::Object;
  const char* ClassName() const override { return "TestGauge"; }
};
std::optional<Value> GaugeProperty(SystemObject& system, PersistentItem* item,
                                   std::string_view name) {
  if (name == "Doubled") return Value::Integer(2 * item->GetProperty("Level").AsInteger());
  if (name == "Today") return Value::OfDate(system.today());
  return std::nullopt;
}
std::optional<Value> GaugeCall(SystemObject&, PersistentItem*, std::string_view method,
                               const std::vector<Value>& args) {
  if (method != "Count") return std::nullopt;
  return Value::Integer(static_cast<int32_t>(args.size()));
}
std::optional<std::vector<int32_t>> ReversedIds(SystemObject&, PersistentItem* list) {
  std::vector<int32_t> ids;
  for (int32_t id : static_cast<List*>(list)->ids()) ids.insert(ids.begin(), id);
  return ids;
}

TEST_F(SystemObjectTest, ClassHooksComputePropertiesMethodsAndWalkOrder) {
  ASSERT_TRUE(
      RegisterClass("TestGauge", [](Database* db, const char*) -> std::unique_ptr<PersistentItem> {
        return std::make_unique<Gauge>(db);
      }));
  ASSERT_TRUE(RegisterClass("TestGauges",
                            [](Database* db, const char* name) -> std::unique_ptr<PersistentItem> {
                              return std::make_unique<List>(db, name);
                            }));
  ASSERT_TRUE(RegisterClassBehaviour({"TestGauge", GaugeProperty, GaugeCall}));
  ASSERT_TRUE(RegisterClassBehaviour({.class_name = "TestGauges", .member_ids = ReversedIds}));
  EXPECT_FALSE(RegisterClassBehaviour({"TestGauge"})) << "a class has one set of hooks";
  {
    Database db;
    ASSERT_TRUE(db.Create(base_ + "data/nimbex.odb", kModeReadWrite));
    PersistentItem* gauges = db.NewItem("TestGauges");
    ASSERT_TRUE(db.SetObject("Gauges", gauges));
    for (int level : {3, 4, 5}) {
      PersistentItem* gauge = db.NewItem("TestGauge");
      ASSERT_TRUE(gauges->As<ListInterface>()->AddTail(gauge));
      gauge->SetInteger("Level", level);
    }
    ASSERT_TRUE(db.Commit());
  }
  SystemObject& system = System();
  ObjectView& view = system.script_host().objects();
  PersistentItem* gauges = system.FindTopLevel("Gauges");
  ASSERT_NE(gauges, nullptr);
  std::vector<int32_t> ids = view.ListMemberIds(gauges);
  ASSERT_EQ(ids.size(), 3u);
  PersistentItem* last = view.ListGet(gauges, ids[0]);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(view.GetProperty(last, "Level").AsInteger(), 5) << "walked from the end";
  EXPECT_EQ(view.GetProperty(last, "Doubled").AsInteger(), 10);
  EXPECT_EQ(view.GetProperty(last, "Today").ToText(), Value::OfDate(system.today()).ToText());
  EXPECT_EQ(view.GetProperty(last, "Missing").type(), ValueType::kEmpty);
  EXPECT_EQ(view.Call(last, "Count", {Value::Integer(1), Value::Integer(1)}).AsInteger(), 2);
  EXPECT_EQ(view.Call(last, "Other", {}).type(), ValueType::kEmpty);
  // A class without hooks keeps its stored order.
  EXPECT_EQ(view.GetProperty(gauges, "Doubled").type(), ValueType::kEmpty);
}

TEST_F(SystemObjectTest, SettingTheAdministratorPasswordWritesThePrivateFile) {
  SystemObject& system = System(true);
  EXPECT_EQ(system.login().AdminStateNow(), Login::kNoAdminPassword);
  EXPECT_FALSE(system.login().SetAdminPassword("***************", "---------------"));
  EXPECT_FALSE(fs::exists(base_ + "data/admin"));
  EXPECT_EQ(ThrownKey([&] { system.login().SetAdminPassword("a", "b"); }),
            "ErrorPasswordNotCorrespond");
  EXPECT_TRUE(system.login().SetAdminPassword("admin", "admin"));
  const std::string file = testing::ReadWholeFile(base_ + "data/admin");
  EXPECT_EQ(file.rfind("object admin : Admin\n _md5=$argon2id$", 0), 0u) << file;
  EXPECT_NE(file.find("\n _gen=1\nend\n"), std::string::npos) << file;
  EXPECT_TRUE(VerifyStoredPassword(AdminRecordFromText(file).stored, "admin"));
  EXPECT_EQ(fs::status(base_ + "data/admin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(system.login().AdminStateNow(), Login::kAdmin);
  EXPECT_NE(Output().find("Set-Cookie: Admin="), std::string::npos);
  EXPECT_EQ(Output().find("admin;"), std::string::npos) << "no clear password";
  // A fresh request without the cookie is not an administrator.
  System();
  EXPECT_EQ(system_->login().AdminStateNow(), Login::kNotAdmin);
  // An empty password removes it: everyone is administrator again.
  EXPECT_TRUE(system_->login().SetAdminPassword("", ""));
  System();
  EXPECT_EQ(system_->login().AdminStateNow(), Login::kNoAdminPassword);
}

}  // namespace
}  // namespace nimbex
