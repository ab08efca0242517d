// Consistency check of a map's stored tree, for the database file checker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "odb/item.h"

namespace nimbex {

class KeyedMap;

struct MapCheckFindings {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  int64_t nodes = 0;
};

// The stored item of an id, read from its record (never attached), or nullptr.
using StoredItemReader = std::function<std::unique_ptr<PersistentItem>(int32_t id)>;

// Walks the tree of `map` (stored as item `map_id`): every node must be a node of the map's
// key type, one level below its parent, hold 1 to 100 entries in key order within the
// bounds its parent gives, and be named by its first key; the leaves must hold the member
// count; members that are not stored are reported as warnings. `claimed` collects node
// ids across maps, so that a node shared by two trees is found.
void CheckMapTree(const KeyedMap& map, int32_t map_id, const StoredItemReader& read,
                  std::set<int32_t>* claimed, MapCheckFindings* out);

}  // namespace nimbex
