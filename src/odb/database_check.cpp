// Consistency check of a database file (read whole, independent of the writer) and the dump.
#include "odb/database_check.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <unistd.h>

#include "odb/class_table.h"
#include "odb/database.h"
#include "odb/items.h"
#include "odb/journal.h"
#include "odb/list.h"
#include "odb/map_check.h"
#include "odb/map_tree.h"
#include "odb/object.h"
#include "odb/object_index.h"
#include "odb/record_file.h"
#include "platform/platform.h"

namespace nimbex {
namespace {

struct Block {
  int32_t size;
  int32_t previous;
  int32_t next;
  bool free() const { return previous != 0 && next != 0; }
};

class FileChecker {
 public:
  FileChecker(std::string bytes, DatabaseCheckReport* report)
      : bytes_(std::move(bytes)), r_(*report) {}

  void Run();

 private:
  int32_t I32(int64_t offset) const {
    int32_t v;
    std::memcpy(&v, bytes_.data() + offset, 4);
    return v;
  }
  template <class... Parts>
  void Error(const Parts&... parts) {
    r_.errors.push_back(Join(parts...));
  }
  template <class... Parts>
  void Warning(const Parts&... parts) {
    r_.warnings.push_back(Join(parts...));
  }
  template <class... Parts>
  static std::string Join(const Parts&... parts) {
    std::ostringstream s;
    (s << ... << parts);
    return s.str();
  }

  bool WalkBlocks();
  void CheckFreeList();
  // The allocated block whose payload starts at `address` and holds at least `min_size`
  // bytes; marks it referenced. False (with an error) otherwise.
  bool Claim(int32_t address, int32_t min_size, const char* what);
  void CheckIndex();
  // Checks the node at `address` of `level`; its keys must lie in [low, high).
  void CheckNode(int32_t address, int level, int64_t low, int64_t high, bool is_root);
  void CheckObject(int32_t id, int32_t address);
  // The item stored under `id` (its record already checked), read back; nullptr if none.
  std::unique_ptr<PersistentItem> ReadStored(int32_t id) const;
  void CheckMapTrees();

  std::string bytes_;
  DatabaseCheckReport& r_;
  int64_t length_ = 0;
  std::map<int64_t, Block> blocks_;
  std::set<int64_t> referenced_;
  int32_t last_id_ = 0;
  int64_t leaf_entries_ = 0;
  std::map<int32_t, int32_t> stored_;  // id -> record address, for records that read back
  std::vector<std::pair<int32_t, std::unique_ptr<PersistentItem>>> maps_;
};

void FileChecker::Run() {
  length_ = static_cast<int64_t>(bytes_.size());
  r_.file_length = length_;
  if (length_ == 0) {
    Error("empty file: no header, no index");
    return;
  }
  if (length_ < kFileHeaderSize) {
    Error("file of ", length_, " bytes is shorter than the 16-byte header");
    return;
  }
  if (length_ > INT32_MAX) {
    Error("file of ", length_, " bytes is longer than the format can address");
    return;
  }
  if (I32(12) != 0) Error("header: field at offset 12 is ", I32(12), ", not 0");
  if (!WalkBlocks()) return;
  CheckFreeList();
  CheckIndex();
  CheckMapTrees();
  for (const auto& [offset, block] : blocks_) {
    if (!block.free() && referenced_.count(offset) == 0) {
      Warning("allocated block at ", offset, " (", block.size,
              " bytes) is not referenced: space lost");
    }
  }
}

bool FileChecker::WalkBlocks() {
  int64_t at = kFileHeaderSize;
  bool previous_free = false;
  while (at < length_) {
    if (at + kBlockOverhead > length_) {
      Error("block at ", at, ": header runs past the end of the file (", length_, ")");
      return false;
    }
    Block b{I32(at), I32(at + 4), I32(at + 8)};
    if (b.size < 0 || at + kBlockOverhead + b.size > length_) {
      Error("block at ", at, ": size ", b.size, " runs past the end of the file (", length_, ")");
      return false;
    }
    int32_t trailer = I32(at + kBlockHeaderSize + b.size);
    if (trailer != at) {
      Error("block at ", at, ": trailer is ", trailer, ", not ", at);
      return false;
    }
    if ((b.previous == 0) != (b.next == 0)) {
      Error("block at ", at, ": exactly one zero link (previous ", b.previous, ", next ", b.next,
            ")");
    }
    if (b.free() && previous_free) Warning("free block at ", at, " follows a free block");
    previous_free = b.free();
    blocks_[at] = b;
    ++r_.blocks;
    if (b.free()) {
      ++r_.free_blocks;
      r_.free_bytes += b.size;
    }
    at += kBlockOverhead + b.size;
  }
  return true;
}

void FileChecker::CheckFreeList() {
  int32_t head = I32(8);
  std::set<int64_t> on_list;
  int64_t previous = kNoBlock;
  for (int64_t at = head; at != kNoBlock;) {
    auto it = blocks_.find(at);
    if (it == blocks_.end()) {
      Error("free list: link ", at, " (after ", previous, ") is not a block");
      return;
    }
    if (!it->second.free()) {
      Error("free list: block at ", at, " is on the list but allocated");
      return;
    }
    if (!on_list.insert(at).second) {
      Error("free list: block at ", at, " is reached twice (cycle)");
      return;
    }
    if (it->second.previous != previous) {
      Error("free list: block at ", at, " links back to ", it->second.previous, ", not ", previous);
    }
    previous = at;
    at = it->second.next;
  }
  for (const auto& [offset, block] : blocks_) {
    if (block.free() && on_list.count(offset) == 0) {
      Error("free block at ", offset, " is not on the free list");
    }
  }
}

bool FileChecker::Claim(int32_t address, int32_t min_size, const char* what) {
  int64_t block = int64_t{address} - kBlockHeaderSize;
  auto it = blocks_.find(block);
  if (it == blocks_.end()) {
    Error(what, " at ", address, " is not the payload of a block");
    return false;
  }
  if (it->second.free()) {
    Error(what, " at ", address, " lies in a free block");
    return false;
  }
  if (it->second.size < min_size) {
    Error(what, " at ", address, " has ", it->second.size, " bytes, needs ", min_size);
    return false;
  }
  if (!referenced_.insert(block).second) {
    Error(what, " at ", address, " is referenced twice");
    return false;
  }
  return true;
}

void FileChecker::CheckIndex() {
  int32_t first = I32(4);
  if (first == kNoBlock) {
    Error("header: no first record, so no index");
    return;
  }
  if (!Claim(first, kIndexHeaderSize, "index header")) return;
  if (I32(first) != 0) Warning("index header: field 0 is ", I32(first), ", not 0");
  int32_t live = I32(first + 4);
  last_id_ = I32(first + 8);
  int32_t root = I32(first + 12);
  int32_t level = I32(first + 16);
  if (live < 0 || last_id_ < 0) Error("index header: live ", live, ", last id ", last_id_);
  if (level < 0 || level > kMaxIndexLevel) {
    Error("index header: root level ", level, " out of range");
    return;
  }
  if (root == 0) {
    if (live != 0) Error("index header: ", live, " live objects but no root node");
    Error("index: no root node, so no root object");
    return;
  }
  CheckNode(root, level, 1, int64_t{last_id_} + 1, true);
  if (leaf_entries_ != live) {
    Error("index: header counts ", live, " live objects, leaves hold ", leaf_entries_);
  }
}

void FileChecker::CheckNode(int32_t address, int level, int64_t low, int64_t high, bool is_root) {
  if (!Claim(address, kIndexNodeSize, level == 0 ? "index leaf" : "index node")) return;
  ++r_.index_nodes;
  int32_t n = I32(address);
  if (n < 0 || n > kIndexNodeSlots) {
    Error("index node at ", address, ": ", n, " entries (at most 511)");
    return;
  }
  if (n == 0 && !is_root) Warning("index node at ", address, " is empty");
  int64_t previous = low - 1;
  for (int32_t i = 0; i < n; ++i) {
    int32_t key = I32(address + 8 + 8 * int64_t{i});
    int32_t value = I32(address + 12 + 8 * int64_t{i});
    if (key <= previous || key < low || key >= high) {
      Error("index node at ", address, ", entry ", i, ": key ", key, " out of order or outside [",
            low, ", ", high, ")");
      continue;
    }
    previous = key;
    if (level == 0) {
      ++leaf_entries_;
      if (value == 0) {
        Error("object ", key, ": indexed but never written");
      } else {
        CheckObject(key, value);
      }
    } else {
      int64_t next_key = high;
      if (i + 1 < n) next_key = I32(address + 8 + 8 * int64_t{i + 1});
      CheckNode(value, level - 1, key, next_key, false);
    }
  }
}

void FileChecker::CheckObject(int32_t id, int32_t address) {
  if (!Claim(address, 12, "object record")) {
    Error("object ", id, ": record unusable");
    return;
  }
  ++r_.objects;
  int32_t payload = blocks_[int64_t{address} - kBlockHeaderSize].size;
  int32_t capacity = I32(address);
  r_.object_capacity += capacity;
  if (capacity < 64 || (capacity & (capacity - 1)) != 0) {
    Error("object ", id, ": capacity ", capacity, " is not a power of two of at least 64");
  }
  if (capacity > payload || capacity < 12) {
    Error("object ", id, ": capacity ", capacity, " does not fit its block of ", payload);
    return;
  }
  if (payload - capacity >= kMinSplitRemainder + kBlockOverhead) {
    Warning("object ", id, ": block of ", payload, " bytes for a capacity of ", capacity);
  }
  int32_t stored_id = I32(address + 4);
  if (stored_id != id) Error("object ", id, ": record holds id ", stored_id);
  int32_t name_length = I32(address + 8);
  if (name_length < 0 || name_length > capacity - 12) {
    Error("object ", id, ": class name length ", name_length, " out of range");
    return;
  }
  std::string name = bytes_.substr(static_cast<size_t>(address) + 12, name_length);
  std::unique_ptr<PersistentItem> item = CreateRegisteredItem(name, nullptr);
  if (!item) {
    Error("object ", id, ": class \"", name, "\" is not registered");
    return;
  }
  ByteReader in(bytes_.data() + address + 12 + name_length,
                static_cast<size_t>(capacity - 12 - name_length));
  if (!item->Read(in)) {
    Error("object ", id, ": stored ", name, " does not read back");
    return;
  }
  stored_[id] = address;
  if (dynamic_cast<KeyedMap*>(item.get()) != nullptr) maps_.emplace_back(id, std::move(item));
}

std::unique_ptr<PersistentItem> FileChecker::ReadStored(int32_t id) const {
  auto it = stored_.find(id);
  if (it == stored_.end()) return nullptr;
  int32_t address = it->second;
  int32_t capacity = I32(address);
  int32_t name_length = I32(address + 8);
  std::string name = bytes_.substr(static_cast<size_t>(address) + 12, name_length);
  std::unique_ptr<PersistentItem> item = CreateRegisteredItem(name, nullptr);
  ByteReader in(bytes_.data() + address + 12 + name_length,
                static_cast<size_t>(capacity - 12 - name_length));
  if (!item || !item->Read(in)) return nullptr;
  return item;
}

void FileChecker::CheckMapTrees() {
  std::set<int32_t> claimed;
  MapCheckFindings findings;
  auto read = [this](int32_t id) { return ReadStored(id); };
  for (const auto& [id, item] : maps_) {
    CheckMapTree(*dynamic_cast<KeyedMap*>(item.get()), id, read, &claimed, &findings);
  }
  for (std::string& e : findings.errors) r_.errors.push_back(std::move(e));
  for (std::string& w : findings.warnings) r_.warnings.push_back(std::move(w));
}

// A value as "Type text".
std::string TypedText(const Value& v) {
  static constexpr const char* kTypeNames[] = {"Empty",     "Integer", "Float", "String",
                                               "TimeStamp", "Date",    "Time",  "DateTime"};
  int code = static_cast<int>(v.type());
  const char* type = code >= 0 && code < 8 ? kTypeNames[code] : "ObjectRef";
  std::string text = v.ToText();
  if (v.type() == ValueType::kString) {
    std::string quoted = "\"";
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        quoted += '\\';
        quoted += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        quoted += hex;
      } else {
        quoted += static_cast<char>(c);
      }
    }
    text = quoted + "\"";
  }
  return text.empty() ? type : std::string(type) + " " + text;
}

}  // namespace

std::string DatabaseCheckReport::ToText() const {
  std::ostringstream s;
  for (const std::string& e : errors) s << "error: " << e << "\n";
  for (const std::string& w : warnings) s << "warning: " << w << "\n";
  s << (ok() ? "ok" : "damaged") << ": " << file_length << " bytes, " << blocks << " blocks ("
    << free_blocks << " free, " << free_bytes << " bytes), " << index_nodes << " index nodes, "
    << objects << " objects (capacity " << object_capacity << " bytes)\n";
  return s.str();
}

DatabaseCheckReport CheckDatabaseFile(const std::string& path) {
  DatabaseCheckReport report;
  int fd = -1;
  // A commit that was cut short is rolled back first, as any open does.
  platform::OpenResult r = OpenDatabaseFile(path, true, &fd);
  if (r != platform::OpenResult::kOk) {
    report.errors.push_back(r == platform::OpenResult::kSharingViolation
                                ? "cannot open " + path + ": locked by a writer"
                                : "cannot open " + path);
    return report;
  }
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      report.errors.push_back("read error in " + path);
      ::close(fd);
      return report;
    }
    if (got == 0) break;
    bytes.append(buf, static_cast<size_t>(got));
  }
  ::close(fd);
  FileChecker(std::move(bytes), &report).Run();
  return report;
}

std::string DumpItem(Database& database, int32_t id) {
  PersistentItem* item = database.Load(id);
  if (item == nullptr) return "";
  std::ostringstream s;
  s << item->ClassName() << " " << item->Id() << "\n";
  if (Object* o = item->As<Object>()) {
    for (const Object::Property& p : o->properties()) {
      s << "  property " << p.name << " = " << TypedText(p.value) << "\n";
    }
    for (const Object::Child& c : o->children()) {
      s << "  child " << c.name << " -> " << c.id << "\n";
    }
    for (const Object::Relation& r : o->relations()) {
      s << "  relation " << r.name << " -> " << r.id << " back " << r.back_name << " type "
        << r.type;
      if (r.type == kRelationKeyedMember) s << " key " << TypedText(r.key);
      s << "\n";
    }
  }
  if (Record* rec = item->As<Record>()) {
    for (const auto& [key, value] : rec->fields()) {
      s << "  field " << key << " = " << TypedText(value) << "\n";
    }
  }
  if (auto* list = dynamic_cast<List*>(item)) {
    for (int32_t id : list->ids()) s << "  member " << id << "\n";
  }
  if (auto* items = item->As<Items>()) {
    for (size_t i = 0; i < items->values().size(); ++i) {
      s << "  value " << i << " = " << TypedText(items->values()[i]) << "\n";
    }
  }
  if (auto* map = dynamic_cast<KeyedMap*>(item)) {
    s << "  members " << map->count() << ", root node " << map->root_id() << "\n";
  }
  if (auto* node = dynamic_cast<MapNode*>(item)) {
    s << "  level " << node->level() << ", " << node->entries().size() << " entries\n";
    for (const MapNode::Entry& e : node->entries()) {
      s << "  " << (node->level() == 0 ? "member " : "node ") << e.id << " key " << TypedText(e.key)
        << "\n";
    }
  }
  return s.str();
}

}  // namespace nimbex
