// Fuzz target: opening and reading a database file, the file check, and a commit into it.
//
// The input is the file. After a read-only open every indexed item is loaded and dumped;
// the check reads the whole file; a read-write open then changes, adds and deletes items and
// commits. A file that the check found sound must still be sound after that commit.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "base/error_key.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/database_check.h"
#include "odb/journal.h"
#include "odb/object.h"

namespace {

constexpr int32_t kMaxItemsRead = 300;

const std::string& FilePath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/nimbex-fuzz-database-XXXXXX";
    return std::string(mkdtemp(pattern)) + "/f.odb";
  }();
  return path;
}

void ReadEverything(const std::string& path) {
  nimbex::Database db;
  if (!db.Open(path, nimbex::kModeReadOnly)) return;
  int32_t last = std::min(db.index()->last_id(), kMaxItemsRead);
  for (int32_t id = 1; id <= last; ++id) {
    try {
      nimbex::DumpItem(db, id);
      nimbex::PersistentItem* item = db.Load(id);
      if (item == nullptr) continue;
      // Collections load their members and nodes as they are walked.
      if (auto* list = item->As<nimbex::ListInterface>()) {
        int steps = 0;
        for (auto it = list->Iterate(); it && it->HasNext() && ++steps < kMaxItemsRead;) {
          list->Get(it->Next());
        }
      }
      if (auto* map = item->As<nimbex::MapInterface>()) {
        map->ContainsItem(2);
        map->Get(nimbex::Value::FromText("b"), 3);
      }
    } catch (const nimbex::ErrorKey&) {
    }
  }
}

void CommitChanges(const std::string& path) {
  nimbex::Database db;
  if (!db.Open(path, nimbex::kModeReadWrite)) return;
  try {
    nimbex::Object* root = db.root();
    root->SetString("Fuzz", std::string(200, 'f'));
    nimbex::PersistentItem* added = db.NewItem("Object");
    if (added != nullptr && root->SetObject("Added", added)) added->SetInteger("N", 1);
    int32_t last = std::min(db.index()->last_id(), kMaxItemsRead);
    for (int32_t id = 2; id <= last; id += 3) {
      if (nimbex::PersistentItem* item = db.Load(id)) item->Delete();
    }
    db.Commit();
  } catch (const nimbex::ErrorKey&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The journal's flushes are not what is fuzzed here, and they are slow.
  nimbex::SetJournalEnabled(false);
  const std::string& path = FilePath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ReadEverything(path);
  bool sound = nimbex::CheckDatabaseFile(path).ok();
  CommitChanges(path);
  nimbex::DatabaseCheckReport after = nimbex::CheckDatabaseFile(path);
  if (sound && !after.ok()) {
    std::fputs(after.ToText().c_str(), stderr);
    __builtin_trap();
  }
  return 0;
}
