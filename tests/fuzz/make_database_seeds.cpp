// Writes small database files for the database fuzz target's corpus: real files made by
// the database code, with the free space at their end cut down to a 32-byte block so that
// the seeds stay a few kilobytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/items.h"
#include "odb/journal.h"
#include "odb/object.h"
#include "odb/record_file.h"

namespace {

int32_t I32(const std::string& b, int64_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

void PutI32(std::string& b, int64_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Shrinks the last block, when it is free, to the smallest payload and cuts the file there.
std::string Compact(std::string bytes) {
  int64_t last = -1;
  for (int64_t at = nimbex::kFileHeaderSize; at + 16 <= static_cast<int64_t>(bytes.size());) {
    last = at;
    at += I32(bytes, at) + nimbex::kBlockOverhead;
  }
  if (last < 0 || I32(bytes, last + 4) == 0) return bytes;
  constexpr int32_t kSize = nimbex::kMinSplitRemainder;
  PutI32(bytes, last, kSize);
  PutI32(bytes, last + 12 + kSize, static_cast<int32_t>(last));
  bytes.resize(static_cast<size_t>(last + 16 + kSize));
  return bytes;
}

void Save(const std::string& db_path, const std::string& out_path) {
  std::ifstream in(db_path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::ofstream(out_path, std::ios::binary) << Compact(s.str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_database_seeds CORPUS_DIR\n", stderr);
    return 2;
  }
  nimbex::SetJournalEnabled(false);
  std::string dir = argv[1];
  std::string path = dir + "/scratch.odb";
  std::remove(path.c_str());
  nimbex::Database db;
  if (!db.Create(path, nimbex::kModeReadWrite)) return 1;
  db.Close();
  Save(path, dir + "/empty.odb");

  // Properties of every type, children, a relation and a record.
  db.Open(path, nimbex::kModeReadWrite);
  nimbex::Object* a = db.NewItem("Object")->As<nimbex::Object>();
  db.SetObject("A", a);
  a->SetString("Name", "first");
  a->SetInteger("N", 7);
  a->SetFloat("F", 2.5);
  a->SetTimeStamp("TimeStamp", 1000000000);
  nimbex::Object* b = db.NewItem("Object")->As<nimbex::Object>();
  a->SetObject("B", b);
  a->SetRelation("Peer", b, "Back", 1);
  nimbex::PersistentItem* r = db.NewItem("Record");
  b->SetObject("R", r);
  r->As<nimbex::Record>()->SetField(3, nimbex::Value::FromText("field"));
  db.Commit();
  db.Close();
  Save(path, dir + "/objects.odb");

  // Deleted items leave free blocks inside the file.
  db.Open(path, nimbex::kModeReadWrite);
  for (int i = 0; i < 20; ++i) {
    nimbex::PersistentItem* o = db.NewItem("Object");
    db.root()->SetObject("o" + std::to_string(i), o);
    o->SetString("Text", std::string(static_cast<size_t>(10 + 30 * i), 'x'));
  }
  db.Commit();
  for (int i = 0; i < 20; i += 3) db.root()->RemoveObject("o" + std::to_string(i));
  db.Commit();
  db.Close();
  Save(path, dir + "/freed.odb");

  // Collections: values, a list of objects, a keyed map.
  std::remove(path.c_str());
  db.Create(path, nimbex::kModeReadWrite);
  nimbex::PersistentItem* values = db.NewItem("Items");
  db.SetObject("Values", values);
  values->As<nimbex::Items>()->Append(nimbex::Value::FromText("one"));
  values->As<nimbex::Items>()->Append(nimbex::Value::FromText("da.2000.3.13"));
  nimbex::PersistentItem* list = db.NewItem("List");
  db.SetObject("List", list);
  nimbex::PersistentItem* map = db.NewItem("StringMap");
  db.SetObject("Map", map);
  for (const char* key : {"a", "b", "c"}) {
    nimbex::PersistentItem* o = db.NewItem("Object");
    list->As<nimbex::ListInterface>()->Add(o);
    o->SetString("Name", key);
    map->As<nimbex::MapInterface>()->Insert(nimbex::Value::FromText(key), o);
  }
  db.Commit();
  db.Close();
  Save(path, dir + "/collections.odb");
  std::remove(path.c_str());
  return 0;
}
