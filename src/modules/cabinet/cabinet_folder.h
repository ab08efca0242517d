// The cabinet's folders: their class, paths, the per-user open state and the tree walk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "odb/collection_interfaces.h"
#include "odb/object.h"
#include "odb/reference_list.h"
#include "odb/row_set.h"

namespace nimbex {

class Items;

// A walk never yields folders deeper than this below the folder it starts from.
inline constexpr int32_t kMaxWalkDepth = 10;

class CabinetFolder;

// Every folder below a start folder, depth first in list order and at most kMaxWalkDepth
// deep, whatever the user has open: the choices of the lists that move a folder or a
// document. Each folder gets its rank. Built once, when first asked.
class FolderTreeList : public IdRowList {
 public:
  // REQUIRES: `start` outlives the list (the folder owns it).
  explicit FolderTreeList(CabinetFolder* start);
  const std::vector<int32_t>& ids() override;

 private:
  CabinetFolder* start_;
  bool built_ = false;
  std::vector<int32_t> ids_;
};

// A folder: "Subject", "Type" = "Folder", relation "Parent" (type 1) to its parent, and the
// relation lists "Folders" and "Documents" (type 2, back-name "Parent"). Through the list
// interface a template walks its sub-folders; the walk itself (which depends on who is
// looking) is the module's class hook, this interface serves the members it names.
class CabinetFolder : public Object, public ReadOnlyList {
 public:
  explicit CabinetFolder(Database* database) : Object(database) {}

  using PersistentItem::As;
  void* As(InterfaceKind kind) override;
  const char* ClassName() const override { return "CabinetFolder"; }

  // The sub-folders and documents lists; null when there is none yet.
  ListInterface* Folders();
  ListInterface* Documents();
  // The parent folder; null for the root.
  CabinetFolder* Parent();

  // Beside the stored children, "AllFolders": the FolderTreeList from this folder.
  PersistentItem* GetObject(std::string_view name) override;

  // Page `page` (from 1, clamped to the pages there are) of `size` of the folder's
  // documents in list order, with the figures "Page", "Pages", "Total", "PrevPage" and
  // "NextPage"; only the documents of the page are loaded. The answer lives as long as
  // the folder and is refilled by the next call.
  ResultList& DocumentsPage(int32_t page, int32_t size);

  // Set during a walk: the depth below the walk's start, and an open state that takes
  // precedence over the user's.
  int32_t rank() const { return rank_; }
  void set_rank(int32_t rank) { rank_ = rank; }
  const std::optional<int32_t>& walk_open() const { return walk_open_; }
  void set_walk_open(std::optional<int32_t> open) { walk_open_ = open; }

  // The list interface over "Folders". Get answers any folder or document of the cabinet by
  // its id: a walk yields folders at every depth, and pages reach an entry this way without
  // reading the whole collection.
  int32_t GetCount() override;
  bool IsEmpty() override { return GetCount() == 0; }
  bool Contains(int32_t id) override;
  bool ContainsMember(PersistentItem* item) override;
  PersistentItem* Get(int32_t id) override;
  PersistentItem* GetHead() override;
  PersistentItem* GetTail() override;
  std::unique_ptr<ListIterator> Iterate() override;

 private:
  int32_t rank_ = 0;
  std::optional<int32_t> walk_open_;
  std::unique_ptr<FolderTreeList> all_folders_;
  ResultList documents_page_;
};

// The folder's "Path": each ancestor's subject from the root down followed by "/", then its
// own subject (so a path starts with "/"). Stops if the parent chain loops.
std::string FolderPath(CabinetFolder* folder);

// True when `folder` is `ancestor` or lies below it.
bool IsWithin(CabinetFolder* folder, CabinetFolder* ancestor);

// The user's expanded folders: the "OpenFolders" Items of the user's child "Cabinet"; null
// when the user has none yet (made only when `create`).
Items* OpenFolders(PersistentItem* user, bool create);

// The folders below `start`, depth first in list order, each given its rank (1 for direct
// sub-folders). The walk descends into a folder only when `is_open(folder)` and never past
// kMaxWalkDepth.
std::vector<CabinetFolder*> WalkFolders(CabinetFolder* start,
                                        const std::function<bool(CabinetFolder*)>& is_open);

}  // namespace nimbex
