// Consistency check of a map's stored tree: node classes, levels, key order, counts.
#include "odb/map_check.h"

#include <sstream>

#include "odb/map_tree.h"
#include "odb/value.h"

namespace nimbex {
namespace {

class TreeChecker {
 public:
  TreeChecker(const KeyedMap& map, int32_t map_id, const StoredItemReader& read,
              std::set<int32_t>* claimed, MapCheckFindings* out)
      : map_(map), map_id_(map_id), read_(read), claimed_(*claimed), out_(*out) {}

  void Run() {
    if (map_.root_id() == 0) {
      if (map_.count() != 0) Error("empty tree but a member count of ", map_.count());
      return;
    }
    Node(map_.root_id(), -1, nullptr, nullptr);
    if (members_ != map_.count()) {
      Error("member count ", map_.count(), " but the leaves hold ", members_);
    }
  }

 private:
  template <class... Parts>
  std::string Text(const Parts&... parts) {
    std::ostringstream s;
    s << map_.ClassName() << " " << map_id_ << ": ";
    (s << ... << parts);
    return s.str();
  }
  template <class... Parts>
  void Error(const Parts&... parts) {
    out_.errors.push_back(Text(parts...));
  }

  int Compare(const Value& a, const Value& b) { return map_.key_type().compare(a, b); }

  // Checks node `id`, expected at `level` (-1: any, for the root), whose keys must lie in
  // [low, high] (each bound may be absent). Returns the node's first key through `first`.
  void Node(int32_t id, int32_t level, const Value* low, const Value* high,
            Value* first = nullptr) {
    if (!claimed_.insert(id).second) {
      Error("node ", id, " is reached twice");
      return;
    }
    std::unique_ptr<PersistentItem> item = read_(id);
    auto* node = dynamic_cast<MapNode*>(item.get());
    if (node == nullptr || &node->key_type() != &map_.key_type()) {
      Error("node ", id, " is missing or not a ", map_.key_type().node_class);
      return;
    }
    ++out_.nodes;
    if (level >= 0 && node->level() != level) {
      Error("node ", id, " has level ", node->level(), ", expected ", level);
      return;
    }
    const auto& e = node->entries();
    if (e.empty()) {
      Error("node ", id, " is empty");
      return;
    }
    if (first != nullptr) *first = e.front().key;
    for (size_t i = 0; i < e.size(); ++i) {
      if (e[i].key.type() != map_.key_type().value_type) {
        Error("node ", id, ", entry ", i, ": key of the wrong type");
        return;
      }
      if ((i > 0 && Compare(e[i - 1].key, e[i].key) > 0) ||
          (low != nullptr && Compare(*low, e[i].key) > 0) ||
          (high != nullptr && Compare(e[i].key, *high) > 0)) {
        Error("node ", id, ", entry ", i, ": key ", e[i].key.ToText(), " out of order");
      }
      if (node->level() == 0) {
        ++members_;
        if (!read_(e[i].id)) {
          out_.warnings.push_back(
              Text("member ", e[i].id, " under key ", e[i].key.ToText(), " is not stored"));
        }
        continue;
      }
      const Value* next = i + 1 < e.size() ? &e[i + 1].key : high;
      Value child_first;
      Node(e[i].id, node->level() - 1, &e[i].key, next, &child_first);
      if (!child_first.IsEmpty() && Compare(child_first, e[i].key) != 0) {
        Error("node ", id, ", entry ", i, ": key ", e[i].key.ToText(), " but child ", e[i].id,
              " begins at ", child_first.ToText());
      }
    }
  }

  const KeyedMap& map_;
  int32_t map_id_;
  const StoredItemReader& read_;
  std::set<int32_t>& claimed_;
  MapCheckFindings& out_;
  int64_t members_ = 0;
};

}  // namespace

void CheckMapTree(const KeyedMap& map, int32_t map_id, const StoredItemReader& read,
                  std::set<int32_t>* claimed, MapCheckFindings* out) {
  TreeChecker(map, map_id, read, claimed, out).Run();
}

}  // namespace nimbex
