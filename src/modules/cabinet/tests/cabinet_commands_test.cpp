// The "Cabinet" commands in-process on a site made by InitializeSite: the folder tree, moves
// and order, documents with keywords, files and their change log, the per-user expanded
// folders and the tree walk templates see.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/site_init.h"
#include "common/request_run.h"
#include "common/test_files.h"
#include "common/thrown_key.h"
#include "modules/cabinet/cabinet_folder.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/items.h"
#include "odb/object.h"
#include "template/object_view.h"

namespace nimbex {
namespace {

using testing::Params;
using testing::RequestRun;
using testing::Upload;

// The labels a document form sends for its change log.
const Params kLabels = {
    {"LogSubject", "Subject"}, {"LogPosition", "Folder"}, {"LogKeyword", "Keywords"},
    {"LogFile", "Files"},      {"LogMemo", "Memo"},       {"LogModify", " changed"},
    {"LogAdd", " added"},      {"LogDelete", " removed"}, {"LogUpdate", " replaced"}};

Params With(Params params, const Params& more) {
  params.insert(params.end(), more.begin(), more.end());
  return params;
}

class CabinetCommandsTest : public ::testing::Test {
 protected:
  CabinetCommandsTest() {
    EXPECT_TRUE(InitializeSite(base_).ok);
    {
      RequestRun run(base_, {{"Name", "Ann"}, {"Password", "pa"}, {"Retype", "pa"}});
      ann_ = run.system().RunCommand("Common", "UserAdd").AsInteger();
      run.system().Commit();
    }
    cookie_ = testing::LoginCookie(base_, ann_, "pa");
  }

  Value Command(const std::string& name, const Params& params,
                const std::vector<Upload>& uploads = {}, bool logged_in = true) {
    RequestRun run(base_, params, uploads, logged_in ? cookie_ : "");
    Value result = run.system().RunCommand("Cabinet", name);
    run.system().Commit();
    return result;
  }
  std::string KeyOf(const std::string& name, const Params& params, bool logged_in = true) {
    return testing::ThrownKey([&] { Command(name, params, {}, logged_in); });
  }
  int32_t Folder(int32_t parent, const std::string& subject) {
    return Command("FolderAdd", {{"ID", std::to_string(parent)}, {"Subject", subject}}).AsInteger();
  }
  void Inspect(const std::function<void(SystemObject&)>& look, bool logged_in = true) {
    RequestRun run(base_, {}, {}, logged_in ? cookie_ : "");
    look(run.system());
  }
  static PersistentItem* Load(SystemObject& s, int32_t id) {
    return s.databases().Module("Cabinet")->Load(id);
  }
  static CabinetFolder* Root(SystemObject& s) {
    return static_cast<CabinetFolder*>(s.FindTopLevel("Cabinet")->GetObject("Root"));
  }
  // What a template reads of an item.
  static std::string Seen(SystemObject& s, PersistentItem* item, const char* name) {
    return s.script_host().objects().GetProperty(item, name).ToText();
  }
  // The subjects and ranks of a template's walk of `folder`: "A1 B2 ...".
  static std::string WalkOf(SystemObject& s, PersistentItem* folder) {
    std::string out;
    ObjectView& view = s.script_host().objects();
    for (int32_t id : view.ListMemberIds(folder)) {
      PersistentItem* f = view.ListGet(folder, id);
      if (!out.empty()) out += ' ';
      out += Seen(s, f, "Subject") + Seen(s, f, "Rank");
    }
    return out;
  }
  std::vector<std::string> Subjects(int32_t folder, const char* list) {
    std::vector<std::string> subjects;
    Inspect([&](SystemObject& s) {
      auto* f = static_cast<CabinetFolder*>(folder == 0 ? Root(s) : Load(s, folder));
      ListInterface* l = std::string(list) == "Folders" ? f->Folders() : f->Documents();
      for (auto it = l->Iterate(); it->HasNext();) {
        subjects.push_back(l->Get(it->Next())->GetProperty("Subject").ToText());
      }
    });
    return subjects;
  }
  std::vector<int32_t> OpenIds() {
    std::vector<int32_t> ids;
    Inspect([&](SystemObject& s) {
      if (Items* open = OpenFolders(s.current_user(), false)) {
        for (const Value& v : open->values()) ids.push_back(v.AsInteger());
      }
    });
    return ids;
  }
  std::vector<std::string> Logs(int32_t doc) {
    std::vector<std::string> texts;
    Inspect([&](SystemObject& s) {
      PersistentItem* logs = Load(s, doc)->GetObject("Logs");
      ListInterface* l = logs->As<ListInterface>();
      for (auto it = l->Iterate(); it->HasNext();) {
        texts.push_back(l->Get(it->Next())->GetProperty("Text").ToText());
      }
    });
    return texts;
  }

  testing::TempDir dir_;
  std::string base_ = dir_.base();
  int32_t ann_ = 0;
  std::string cookie_;
};

TEST_F(CabinetCommandsTest, ANewSiteHoldsTheCollectionAndTheTopFolder) {
  Inspect([&](SystemObject& s) {
    PersistentItem* cabinet = s.FindTopLevel("Cabinet");
    ASSERT_NE(cabinet, nullptr);
    ASSERT_NE(cabinet->GetObject("Collection"), nullptr);
    EXPECT_EQ(std::string(cabinet->GetObject("Collection")->ClassName()), "CabinetCollection");
    ASSERT_NE(Root(s), nullptr);
    EXPECT_EQ(std::string(Root(s)->ClassName()), "CabinetFolder");
    EXPECT_EQ(Root(s)->GetProperty("Type").ToText(), "Folder");
    EXPECT_EQ(WalkOf(s, Root(s)), "");
  });
}

TEST_F(CabinetCommandsTest, TheFirstFolderMakesTheRootAndPathsStartWithASlash) {
  int32_t a = Folder(0, "A");
  int32_t b = Folder(a, "B");
  EXPECT_EQ(Subjects(0, "Folders"), std::vector<std::string>{"A"});
  EXPECT_EQ(Subjects(a, "Folders"), std::vector<std::string>{"B"});
  Inspect([&](SystemObject& s) {
    EXPECT_EQ(Seen(s, Load(s, b), "Path"), "/A/B");
    EXPECT_EQ(Seen(s, Root(s), "Path"), "");
    EXPECT_EQ(Root(s)->GetProperty("Type").ToText(), "Folder");
  });
}

TEST_F(CabinetCommandsTest, BadRequestsChangeNothing) {
  int32_t a = Folder(0, "A");
  int32_t b = Folder(a, "B");
  int32_t c = Folder(b, "C");
  int32_t doc = Command("DocAdd", {{"ID", std::to_string(b)}, {"Subject", "Report"}}).AsInteger();
  const std::string sa = std::to_string(a), sb = std::to_string(b), sc = std::to_string(c),
                    sd = std::to_string(doc);
  struct Case {
    const char* what;
    const char* command;
    Params params;
    bool logged_in;
    const char* key;
  };
  const Case cases[] = {
      {"a guest", "FolderAdd", {{"ID", "0"}, {"Subject", "X"}}, false, "ErrorNotLogin"},
      {"a guest opening", "FolderOpen", {{"Plus", "1"}}, false, "ErrorNotLogin"},
      {"blank folder subject", "FolderAdd", {{"ID", "0"}, {"Subject", ""}}, true, "ErrorNecessary"},
      {"blank document subject", "DocAdd", {{"ID", sa}}, true, "ErrorNecessary"},
      {"blank subject in a change",
       "DocModify",
       {{"ID", sd}, {"Subject", ""}},
       true,
       "ErrorNecessary"},
      {"unknown parent",
       "FolderAdd",
       {{"ID", "9999"}, {"Subject", "X"}},
       true,
       "ErrorObjectNotFound"},
      {"a document as parent",
       "DocAdd",
       {{"ID", sd}, {"Subject", "X"}},
       true,
       "ErrorObjectNotFound"},
      {"moved under a document",
       "DocModify",
       {{"ID", sd}, {"Subject", "Report"}, {"PID", sd}},
       true,
       "ErrorObjectNotFound"},
      {"folder into itself",
       "FolderModify",
       {{"ID", sb}, {"Subject", "B2"}, {"PID", sb}},
       true,
       "ErrorAccessDenied"},
      {"folder into its sub-folder",
       "FolderModify",
       {{"ID", sa}, {"Subject", "A2"}, {"PID", sc}},
       true,
       "ErrorAccessDenied"},
      {"renaming the top folder",
       "FolderModify",
       {{"ID", "0"}, {"Subject", "Top"}},
       true,
       "ErrorAccessDenied"},
      {"moving under an unknown folder",
       "FolderModify",
       {{"ID", sc}, {"Subject", "C"}, {"PID", "9999"}},
       true,
       "ErrorObjectNotFound"},
      {"deleting a folder as a document", "DocDelete", {{"ID", sa}}, true, "ErrorAccessDenied"},
      {"deleting an unknown document", "DocDelete", {{"ID", "9999"}}, true, "ErrorAccessDenied"},
      {"deleting a folder that holds a document",
       "FolderDelete",
       {{"ID", sb}},
       true,
       "ErrorAccessDenied"},
      {"deleting a folder that holds a folder",
       "FolderDelete",
       {{"ID", sa}},
       true,
       "ErrorAccessDenied"},
      {"deleting a document as a folder", "FolderDelete", {{"ID", sd}}, true, "ErrorAccessDenied"},
      {"ordering a foreign folder",
       "FolderOrder",
       {{"ID", sa}, {"FID", sc}, {"FolderUp", "1"}},
       true,
       "ErrorObjectNotFound"},
  };
  for (const Case& t : cases) {
    EXPECT_EQ(KeyOf(t.command, t.params, t.logged_in), t.key) << t.what;
  }
  EXPECT_EQ(Subjects(0, "Folders"), std::vector<std::string>{"A"});
  EXPECT_EQ(Subjects(a, "Folders"), std::vector<std::string>{"B"});
  EXPECT_EQ(Subjects(b, "Folders"), std::vector<std::string>{"C"});
  EXPECT_EQ(Subjects(b, "Documents"), std::vector<std::string>{"Report"});
  EXPECT_EQ(Logs(doc).size(), 1u);
  Inspect([&](SystemObject& s) { EXPECT_EQ(Seen(s, Root(s), "Path"), ""); });
}

TEST_F(CabinetCommandsTest, APidOfZeroMovesToTheTopAndAnEmptyOneMovesNothing) {
  int32_t a = Folder(0, "A");
  int32_t b = Folder(a, "B");
  const std::string sd = std::to_string(
      Command("DocAdd", With(kLabels, {{"ID", std::to_string(a)}, {"Subject", "Note"}}))
          .AsInteger());
  Command("DocModify", With(kLabels, {{"ID", sd}, {"Subject", "Note"}, {"PID", ""}}));
  EXPECT_EQ(Subjects(a, "Documents"), std::vector<std::string>{"Note"});
  EXPECT_EQ(Logs(std::stoi(sd)).size(), 1u);
  Command("DocModify", With(kLabels, {{"ID", sd}, {"Subject", "Note"}, {"PID", "0"}}));
  EXPECT_EQ(Subjects(a, "Documents"), std::vector<std::string>{});
  EXPECT_EQ(Subjects(0, "Documents"), std::vector<std::string>{"Note"});
  EXPECT_EQ(Logs(std::stoi(sd)).back(), "Folder changed: \n");
  Command("FolderModify", {{"ID", std::to_string(b)}, {"Subject", "B"}, {"PID", "0"}});
  EXPECT_EQ(Subjects(0, "Folders"), (std::vector<std::string>{"A", "B"}));
  Command("FolderModify", {{"ID", std::to_string(b)}, {"Subject", "B2"}, {"PID", ""}});
  EXPECT_EQ(Subjects(0, "Folders"), (std::vector<std::string>{"A", "B2"}));
}

TEST_F(CabinetCommandsTest, DocAddLogsWhatTheDocumentStartsWith) {
  int32_t a = Folder(0, "A");
  Params p = With(kLabels, {{"ID", std::to_string(a)},
                            {"Subject", "Minutes"},
                            {"Memo", "first draft"},
                            {"Group", "Sales"},
                            {"Keyword", "plan"},
                            {"Keyword", ""},
                            {"Keyword", "2027"},
                            {"Text", "Created for the meeting"}});
  int32_t doc = Command("DocAdd", p,
                        {{"File1", "agenda.txt", "text/plain", "agenda"},
                         {"File2", "notes.pdf", "application/pdf", "%PDF"}})
                    .AsInteger();
  EXPECT_EQ(Logs(doc), std::vector<std::string>{"Created for the meeting\nSubject: Minutes\n"
                                                "Folder: /A\nKeywords: plan, 2027\n"
                                                "Files: agenda.txt, notes.pdf\n"});
  EXPECT_EQ(Subjects(a, "Documents"), std::vector<std::string>{"Minutes"});
  Inspect([&](SystemObject& s) {
    PersistentItem* d = Load(s, doc);
    EXPECT_EQ(d->GetProperty("Type").ToText(), "Document");
    EXPECT_EQ(d->GetProperty("Name").ToText(), "Ann");
    EXPECT_EQ(d->GetProperty("Group").ToText(), "Sales");
    EXPECT_EQ(d->GetProperty("UID").AsInteger(), ann_);
    EXPECT_EQ(d->GetObject("Keywords")->As<Items>()->GetCount(), 2);
    ListInterface* files = d->GetObject("Files")->As<ListInterface>();
    ASSERT_EQ(files->GetCount(), 2);
    PersistentItem* first = files->GetHead();
    Date day = first->GetProperty("Date").AsDate();
    char folder[16];
    std::snprintf(folder, sizeof folder, "%04d%02d%02d", day.year, day.month, day.day);
    std::string stored = "file/Cabinet/" + std::string(folder) + "/" + std::to_string(first->Id());
    EXPECT_EQ(testing::ReadWholeFile(base_ + stored), "agenda");
  });
}

TEST_F(CabinetCommandsTest, DocModifyLogsEachChangeAndNothingWhenNothingChanged) {
  int32_t a = Folder(0, "A");
  int32_t b = Folder(0, "B");
  int32_t doc = Command("DocAdd",
                        With(kLabels, {{"ID", std::to_string(a)},
                                       {"Subject", "Plan"},
                                       {"Memo", "m"},
                                       {"Keyword", "old"},
                                       {"Keyword", "kept"}}),
                        {{"F", "a.txt", "text/plain", "A1"}, {"F", "b.txt", "text/plain", "B1"}})
                    .AsInteger();
  int32_t a_file = 0;
  int32_t b_file = 0;
  Date day;
  Inspect([&](SystemObject& s) {
    ListInterface* files = Load(s, doc)->GetObject("Files")->As<ListInterface>();
    a_file = files->GetHead()->Id();
    b_file = files->GetTail()->Id();
    day = files->GetHead()->GetProperty("Date").AsDate();
  });
  Params same = With(kLabels, {{"ID", std::to_string(doc)},
                               {"Subject", "Plan"},
                               {"Memo", "m"},
                               {"Keyword", "old"},
                               {"Keyword", "kept"}});
  Command("DocModify", same);
  EXPECT_EQ(Logs(doc).size(), 1u);

  Params change = With(kLabels, {{"ID", std::to_string(doc)},
                                 {"Subject", "Plan 2"},
                                 {"PID", std::to_string(b)},
                                 {"Memo", "m2"},
                                 {"Keyword", "kept"},
                                 {"Keyword", "new"},
                                 {"Delete", std::to_string(a_file)},
                                 {"Group", "Ops"}});
  Command("DocModify", change,
          {{"F", "b.txt", "text/plain", "B2"}, {"F", "c.txt", "text/plain", "C1"}});
  std::vector<std::string> logs = Logs(doc);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1],
            "Subject changed: Plan 2\nFolder changed: /B\nKeywords removed: old\n"
            "Keywords added: new\nMemo changed\nFiles removed: a.txt\nFiles replaced: b.txt\n"
            "Files added: c.txt\n");
  EXPECT_EQ(Subjects(a, "Documents"), std::vector<std::string>{});
  EXPECT_EQ(Subjects(b, "Documents"), std::vector<std::string>{"Plan 2"});
  char folder[16];
  std::snprintf(folder, sizeof folder, "%04d%02d%02d", day.year, day.month, day.day);
  const std::string dir = base_ + "file/Cabinet/" + folder + "/";
  EXPECT_FALSE(std::filesystem::exists(dir + std::to_string(a_file)));
  EXPECT_FALSE(std::filesystem::exists(dir + std::to_string(b_file)));
  Inspect([&](SystemObject& s) {
    PersistentItem* d = Load(s, doc);
    EXPECT_EQ(d->GetProperty("ModifierName").ToText(), "Ann");
    EXPECT_EQ(d->GetProperty("ModifierGroup").ToText(), "Ops");
    ListInterface* files = d->GetObject("Files")->As<ListInterface>();
    ASSERT_EQ(files->GetCount(), 2);
    std::vector<std::string> names;
    for (auto it = files->Iterate(); it->HasNext();) {
      PersistentItem* f = files->Get(it->Next());
      names.push_back(f->GetProperty("FileName").ToText());
      EXPECT_EQ(testing::ReadWholeFile(dir + std::to_string(f->Id())),
                names.back() == "b.txt" ? "B2" : "C1");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "c.txt"}));
  });
  // Only a text: an entry of its own, nothing else changes.
  Command("DocModify", With(change, {{"Text", "Checked"}}));
  EXPECT_EQ(Logs(doc).back(), "Checked\n");
}

TEST_F(CabinetCommandsTest, DocDeleteListsItsFilesAndLeavesTheFolder) {
  int32_t a = Folder(0, "A");
  int32_t doc = Command("DocAdd", {{"ID", std::to_string(a)}, {"Subject", "Old"}},
                        {{"F", "x.txt", "text/plain", "X"}})
                    .AsInteger();
  std::string stored;
  Inspect([&](SystemObject& s) {
    PersistentItem* f = Load(s, doc)->GetObject("Files")->As<ListInterface>()->GetHead();
    Date day = f->GetProperty("Date").AsDate();
    char folder[16];
    std::snprintf(folder, sizeof folder, "%04d%02d%02d", day.year, day.month, day.day);
    stored = base_ + "file/Cabinet/" + folder + "/" + std::to_string(f->Id());
  });
  ASSERT_TRUE(std::filesystem::exists(stored));
  Command("DocDelete", {{"ID", std::to_string(doc)}});
  EXPECT_FALSE(std::filesystem::exists(stored));
  EXPECT_EQ(Subjects(a, "Documents"), std::vector<std::string>{});
  EXPECT_EQ(KeyOf("FolderDelete", {{"ID", std::to_string(a)}}), "");
  EXPECT_EQ(Subjects(0, "Folders"), std::vector<std::string>{});
}

TEST_F(CabinetCommandsTest, FolderOrderMovesOnePlaceAndStopsAtTheEnds) {
  int32_t a = Folder(0, "A");
  int32_t b = Folder(0, "B");
  Folder(0, "C");
  Command("FolderOrder", {{"ID", "0"}, {"FID", std::to_string(a)}, {"FolderUp", "1"}});
  EXPECT_EQ(Subjects(0, "Folders"), (std::vector<std::string>{"A", "B", "C"}));
  Command("FolderOrder", {{"ID", "0"}, {"FID", std::to_string(a)}, {"FolderDown", "1"}});
  EXPECT_EQ(Subjects(0, "Folders"), (std::vector<std::string>{"B", "A", "C"}));
  // Only one button counts, FolderUp before FolderDown whatever the request order.
  Command("FolderOrder",
          {{"ID", "0"}, {"FID", std::to_string(a)}, {"FolderDown", "1"}, {"FolderUp", "1"}});
  EXPECT_EQ(Subjects(0, "Folders"), (std::vector<std::string>{"A", "B", "C"}));
  Command("FolderOrder", {{"ID", "0"}, {"FID", std::to_string(b)}, {"FolderDown", "1"}});
  EXPECT_EQ(Subjects(0, "Folders"), (std::vector<std::string>{"A", "C", "B"}));
  int32_t d1 = Command("DocAdd", {{"ID", "0"}, {"Subject", "D1"}}).AsInteger();
  Command("DocAdd", {{"ID", "0"}, {"Subject", "D2"}});
  Command("FolderOrder", {{"ID", "0"}, {"DID", std::to_string(d1)}, {"DocDown", "1"}});
  EXPECT_EQ(Subjects(0, "Documents"), (std::vector<std::string>{"D2", "D1"}));
}

TEST_F(CabinetCommandsTest, AFoldersDocumentsComeAPageAtATime) {
  int32_t a = Folder(0, "A");
  for (const char* subject : {"D1", "D2", "D3"}) {
    Command("DocAdd", {{"ID", std::to_string(a)}, {"Subject", subject}});
  }
  struct Case {
    int32_t page;
    std::string subjects;
    std::string figures;  // Page Pages Total PrevPage NextPage
  };
  const Case cases[] = {
      {1, "D1 D2", "1 2 3 - 2"},
      {2, "D3", "2 2 3 1 -"},
      {9, "D3", "2 2 3 1 -"},  // past the end: the last page
      {0, "D1 D2", "1 2 3 - 2"},
  };
  Inspect([&](SystemObject& s) {
    auto* folder = static_cast<CabinetFolder*>(Load(s, a));
    for (const Case& c : cases) {
      ResultList& page = folder->DocumentsPage(c.page, 2);
      std::string subjects, figures;
      for (PersistentItem* d : page.members()) {
        subjects += (subjects.empty() ? "" : " ") + d->GetProperty("Subject").ToText();
      }
      for (const char* f : {"Page", "Pages", "Total", "PrevPage", "NextPage"}) {
        const Value& v = page.GetProperty(f);
        figures += (figures.empty() ? "" : " ") + (v.IsEmpty() ? std::string("-") : v.ToText());
      }
      EXPECT_EQ(subjects, c.subjects) << c.page;
      EXPECT_EQ(figures, c.figures) << c.page;
    }
    EXPECT_EQ(Root(s)->DocumentsPage(1, 2).GetProperty("Total").AsInteger(), 0);
  });
}

TEST_F(CabinetCommandsTest, MovingAFolderKeepsItVisible) {
  int32_t a = Folder(0, "A");
  int32_t b = Folder(a, "B");
  int32_t c = Folder(0, "C");
  Command("FolderModify",
          {{"ID", std::to_string(c)}, {"Subject", "C2"}, {"PID", std::to_string(b)}});
  EXPECT_EQ(Subjects(b, "Folders"), std::vector<std::string>{"C2"});
  EXPECT_EQ(Subjects(0, "Folders"), std::vector<std::string>{"A"});
  std::vector<int32_t> open = OpenIds();
  for (int32_t id : {a, b}) {
    EXPECT_NE(std::find(open.begin(), open.end(), id), open.end()) << id;
  }
  // The walk now reaches the moved folder.
  Inspect([&](SystemObject& s) { EXPECT_EQ(WalkOf(s, Root(s)), "A1 B2 C23"); });
}

TEST_F(CabinetCommandsTest, FolderOpenChangesTheUsersExpandedFolders) {
  int32_t a = Folder(0, "A");
  int32_t b = Folder(a, "B");
  Folder(b, "C");
  int32_t d = Folder(0, "D");
  const std::string sa = std::to_string(a), sb = std::to_string(b), sd = std::to_string(d);
  Inspect([&](SystemObject& s) {
    EXPECT_EQ(WalkOf(s, Root(s)), "A1 D1");  // nothing expanded yet
  });
  Inspect([&](SystemObject& s) { EXPECT_EQ(WalkOf(s, Root(s)), "A1 B2 C3 D1"); }, false);

  EXPECT_EQ(Command("FolderOpen", {{"ID", sd}, {"Plus", ""}}).AsInteger(), d);
  Inspect([&](SystemObject& s) { EXPECT_EQ(WalkOf(s, Root(s)), "A1 B2 C3 D1"); });
  EXPECT_TRUE(Command("FolderOpen", {{"ID", sd}, {"Minus", ""}}).IsEmpty());
  EXPECT_TRUE(OpenIds().empty());

  struct Step {
    Params params;
    int32_t result;
    const char* walk;
  };
  const Step steps[] = {
      {{{"ID", sd}, {"Plus" + sa + ".x", "3"}}, d, "A1 B2 D1"},
      {{{"ID", sd}, {"plus" + sb, ""}}, d, "A1 B2 C3 D1"},
      {{{"ID", sd}, {"Minus" + sa + ".y", "4"}}, a, "A1 D1"},
      {{{"ID", sa}, {"Open" + sb, ""}}, b, "A1 B2 C3 D1"},
      {{{"ID", sd}, {"Minus" + sa, ""}, {"Minus" + sb, ""}}, a, "A1 D1"},
      {{{"ID", sd}, {"Other", "1"}}, d, "A1 D1"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(Command("FolderOpen", step.params).AsInteger(), step.result) << step.walk;
    Inspect([&](SystemObject& s) { EXPECT_EQ(WalkOf(s, Root(s)), step.walk); });
  }
  Command("FolderOpen", {{"Minus", ""}});
  int32_t c = 0;
  Inspect([&](SystemObject& s) {
    ListInterface* subs = static_cast<CabinetFolder*>(Load(s, b))->Folders();
    c = subs->GetHead()->Id();
  });
  EXPECT_EQ(Command("FolderOpen", {{"ID", sd}, {"Extract" + std::to_string(c), ""}}).AsInteger(),
            c);
  Inspect([&](SystemObject& s) {
    EXPECT_EQ(WalkOf(s, Root(s)), "A1 B2 C3 D1");
    EXPECT_EQ(Seen(s, Load(s, d), "IsOpen"), "0");
    EXPECT_EQ(Seen(s, Load(s, a), "IsOpen"), "1");
  });
}

TEST_F(CabinetCommandsTest, AWalkStopsTenLevelsDown) {
  int32_t parent = 0;
  for (int depth = 1; depth <= 12; ++depth) parent = Folder(parent, "F" + std::to_string(depth));
  Command("FolderOpen", {{"Plus", ""}});
  Inspect([&](SystemObject& s) {
    // Subject and rank of each walked folder: F11 is F1 at rank 1, ..., F1010 the last.
    std::string expected;
    for (int depth = 1; depth <= 10; ++depth) {
      if (!expected.empty()) expected += ' ';
      expected += "F" + std::to_string(depth) + std::to_string(depth);
    }
    EXPECT_EQ(WalkOf(s, Root(s)), expected);
  });
}

TEST_F(CabinetCommandsTest, TheMoveChoicesAreEveryFolderWhateverIsOpen) {
  int32_t a = Folder(0, "A");
  int32_t b = Folder(a, "B");
  Folder(b, "C");
  Folder(0, "D");
  Inspect([&](SystemObject& s) {
    EXPECT_EQ(WalkOf(s, Root(s)), "A1 D1");  // nothing is open in the user's tree
    EXPECT_EQ(WalkOf(s, Root(s)->GetObject("AllFolders")), "A1 B2 C3 D1");
    EXPECT_EQ(WalkOf(s, Load(s, a)->GetObject("AllFolders")), "B1 C2");
  });
}

}  // namespace
}  // namespace nimbex
