// A power-cut model of the commit. One run of several commits is recorded operation by
// operation; the files are then rebuilt as a power cut after each operation could have left
// them, and every rebuilt file must open, as after a restart, to an acknowledged state and
// pass the check tool.
//
// The model: what a flush covered survives (a file's flush covers the writes and length
// changes made to it before; a directory flush covers the creation of the file named).
// Of the operations after that, any subset survives, and a surviving write may keep only
// some of its 512-byte sectors. The subsets are sampled deterministically at each cut:
// all, none, each one alone left out, each write torn to its first sectors, and a few
// seeded random subsets with random tears.
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "crash_support.h"
#include "odb/database.h"
#include "odb/journal.h"
#include "odb/object.h"
#include "odb_test_util.h"

namespace nimbex {
namespace {

using testing::ReadWholeFile;
using testing::WriteWholeFile;
using Kind = DiskOperation::Kind;

constexpr int64_t kSector = 512;
constexpr int kCommits = 5;

// A folder on a memory file system when there is one: the recoveries flush, and a disk
// would make each flush cost milliseconds.
class ScratchDir {
 public:
  ScratchDir() {
    std::string base = std::filesystem::is_directory("/dev/shm")
                           ? std::string("/dev/shm")
                           : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/nimbex-power-cut-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = std::filesystem::canonical(pattern).string();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct FileImage {
  bool exists = false;
  std::string bytes;
};
using Disk = std::map<std::string, FileImage>;

// What survives of one operation that no flush covered.
struct Survival {
  bool survives = true;
  std::vector<bool> sectors;  // for a write: which of its sectors; empty means all
};

// The sectors a write touches.
int64_t SectorCount(const DiskOperation& op) {
  int64_t first = op.offset / kSector;
  int64_t last = (op.offset + static_cast<int64_t>(op.bytes.size()) - 1) / kSector;
  return op.bytes.empty() ? 0 : last - first + 1;
}

class PowerCutModel {
 public:
  PowerCutModel(Disk before, std::vector<DiskOperation> log)
      : before_(std::move(before)), log_(std::move(log)) {}

  size_t size() const { return log_.size(); }

  // The operations before `cut` that no later flush before `cut` made durable.
  std::vector<size_t> Unflushed(size_t cut) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < cut; ++i) {
      if (!IsDurable(i, cut) && Changes(log_[i])) out.push_back(i);
    }
    return out;
  }

  const DiskOperation& operation(size_t i) const { return log_[i]; }

  // The files as a power cut after operation `cut` leaves them, where the unflushed
  // operations fare as `fate` says (missing entries survive whole).
  Disk Rebuild(size_t cut, const std::map<size_t, Survival>& fate) const {
    Disk disk = before_;
    for (size_t i = 0; i < cut; ++i) {
      const DiskOperation& op = log_[i];
      if (!Changes(op)) continue;
      Survival s;
      if (!IsDurable(i, cut)) {
        auto it = fate.find(i);
        if (it != fate.end()) s = it->second;
      }
      if (!s.survives) continue;
      FileImage& file = disk[op.path];
      switch (op.kind) {
        case Kind::kCreate:
          file.exists = true;
          file.bytes.clear();
          break;
        case Kind::kRemove:
          file.exists = false;
          file.bytes.clear();
          break;
        case Kind::kTruncate:
          file.bytes.resize(static_cast<size_t>(op.offset), '\0');
          break;
        case Kind::kWrite:
          Write(op, s.sectors, &file.bytes);
          break;
        default:
          break;
      }
    }
    return disk;
  }

 private:
  static bool Changes(const DiskOperation& op) {
    return op.kind != Kind::kSync && op.kind != Kind::kSyncDirectory;
  }

  // Whether a flush after operation `i` and before `cut` covers it.
  bool IsDurable(size_t i, size_t cut) const {
    const DiskOperation& op = log_[i];
    Kind covering =
        op.kind == Kind::kCreate || op.kind == Kind::kRemove ? Kind::kSyncDirectory : Kind::kSync;
    for (size_t j = i + 1; j < cut; ++j) {
      if (log_[j].kind == covering && log_[j].path == op.path) return true;
    }
    return false;
  }

  static void Write(const DiskOperation& op, const std::vector<bool>& sectors, std::string* bytes) {
    int64_t end = op.offset + static_cast<int64_t>(op.bytes.size());
    if (static_cast<int64_t>(bytes->size()) < end && sectors.empty()) {
      bytes->resize(static_cast<size_t>(end), '\0');
    }
    int64_t first = op.offset / kSector;
    for (int64_t s = 0; s < SectorCount(op); ++s) {
      if (!sectors.empty() && !sectors[static_cast<size_t>(s)]) continue;
      int64_t from = std::max(op.offset, (first + s) * kSector);
      int64_t to = std::min(end, (first + s + 1) * kSector);
      if (static_cast<int64_t>(bytes->size()) < to) bytes->resize(static_cast<size_t>(to), '\0');
      bytes->replace(
          static_cast<size_t>(from), static_cast<size_t>(to - from),
          op.bytes.substr(static_cast<size_t>(from - op.offset), static_cast<size_t>(to - from)));
    }
  }

  Disk before_;
  std::vector<DiskOperation> log_;
};

// The fates sampled at one cut.
std::vector<std::map<size_t, Survival>> SampleFates(const PowerCutModel& model, size_t cut,
                                                    std::mt19937* random) {
  std::vector<size_t> open = model.Unflushed(cut);
  std::vector<std::map<size_t, Survival>> fates;
  fates.emplace_back();  // everything survives, as after a crash of the process alone
  if (open.empty()) return fates;
  std::map<size_t, Survival> none;
  for (size_t i : open) none[i].survives = false;
  fates.push_back(none);
  for (size_t i : open) {
    fates.push_back({{i, Survival{false, {}}}});
    const DiskOperation& op = model.operation(i);
    if (op.kind == Kind::kWrite && SectorCount(op) > 1) {
      std::vector<bool> first_half(static_cast<size_t>(SectorCount(op)), false);
      for (size_t s = 0; s < first_half.size() / 2; ++s) first_half[s] = true;
      fates.push_back({{i, Survival{true, first_half}}});
    }
  }
  std::bernoulli_distribution half(0.5), most(0.8);
  for (int round = 0; round < 4; ++round) {
    std::map<size_t, Survival> fate;
    for (size_t i : open) {
      Survival s;
      s.survives = half(*random);
      const DiskOperation& op = model.operation(i);
      if (s.survives && op.kind == Kind::kWrite) {
        for (int64_t k = 0; k < SectorCount(op); ++k) s.sectors.push_back(most(*random));
      }
      fate[i] = s;
    }
    fates.push_back(fate);
  }
  return fates;
}

// The commits of the run, each in its own open, as requests make them: the first makes the
// journal and the second is appended to its run; the third grows the file past the run's
// room (a checkpoint and a new run); the fourth finds that run full (another checkpoint, and
// the journal is cut back); the last is appended to the fourth's run.
bool RunCommit(const std::string& path, int step) {
  Database db;
  if (!db.Open(path, kModeReadWrite)) return false;
  Object* items = db.GetObject("Items")->As<Object>();
  for (int i = 0; i < 6; ++i) {
    PersistentItem* o = db.NewItem("Object");
    if (!items->SetObject("s" + std::to_string(step) + "-" + std::to_string(i), o)) return false;
    o->SetString("Text", std::string(static_cast<size_t>(40 + 60 * i), 'a' + step));
  }
  for (int i = step % 3; i < 60; i += 7) {
    PersistentItem* o = items->GetObject("o" + std::to_string(i));
    if (o == nullptr) return false;
    o->SetInteger("N", step * 1000 + i);
  }
  if (step == 2) {
    PersistentItem* big = db.NewItem("Object");
    if (!items->SetObject("big", big)) return false;
    big->SetString("Text", std::string(1500000, 'b'));
  }
  if (step == 3 && !items->RemoveObject("big")) return false;
  return db.Commit();
}

TEST(PowerCutTest, EveryFileAPowerCutCanLeaveOpensToAnAcknowledgedState) {
  ScratchDir dir;
  const std::string path = dir.File("cut.odb");
  const std::string journal = JournalPath(path);
  {
    Database db;
    ASSERT_TRUE(db.Create(path, kModeReadWrite));
    Object* items = db.NewItem("Object")->As<Object>();
    ASSERT_TRUE(db.SetObject("Items", items));
    for (int i = 0; i < 60; ++i) {
      PersistentItem* o = db.NewItem("Object");
      ASSERT_TRUE(items->SetObject("o" + std::to_string(i), o));
      o->SetInteger("N", i);
    }
    // Only this first commit's pages are on disk as the run starts: the model starts from a
    // database without a journal.
    ASSERT_TRUE(db.Commit());
  }
  ::unlink(journal.c_str());

  Disk before;
  before[path] = {true, ReadWholeFile(path)};
  before[journal] = {false, ""};
  std::vector<std::string> states = {before[path].bytes};
  std::vector<size_t> acknowledged_at;  // operations done when each commit returned
  std::vector<DiskOperation> log;
  RecordDiskOperations(&log);
  for (int step = 0; step < kCommits; ++step) {
    bool ok = RunCommit(path, step);
    acknowledged_at.push_back(log.size());
    states.push_back(ReadWholeFile(path));
    if (!ok) break;
  }
  RecordDiskOperations(nullptr);
  ASSERT_EQ(acknowledged_at.size(), static_cast<size_t>(kCommits));
  ASSERT_GT(states[3].size(), states[2].size());  // the file grew
  int checkpoints = 0;
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    checkpoints += log[i].kind == Kind::kSync && log[i].path == path;
  }
  EXPECT_EQ(checkpoints, 2);
  bool cut_back = false;
  for (const DiskOperation& op : log) cut_back |= op.kind == Kind::kTruncate && op.path == journal;
  EXPECT_TRUE(cut_back) << "the journal was never cut back";

  PowerCutModel model(before, log);
  std::mt19937 random(20261224);
  int rebuilt = 0, newer = 0;
  for (size_t cut = 0; cut <= model.size(); ++cut) {
    size_t acknowledged = 0;
    while (acknowledged < acknowledged_at.size() && acknowledged_at[acknowledged] <= cut) {
      ++acknowledged;
    }
    const std::string& last = states[acknowledged];
    const std::string* next =
        acknowledged + 1 < states.size() ? &states[acknowledged + 1] : nullptr;
    for (const auto& fate : SampleFates(model, cut, &random)) {
      Disk disk = model.Rebuild(cut, fate);
      // The database is rewritten in place: a journal names its file by device and inode.
      ASSERT_TRUE(disk[path].exists);
      WriteWholeFile(path, disk[path].bytes);
      ::unlink(journal.c_str());
      if (disk[journal].exists) WriteWholeFile(journal, disk[journal].bytes);
      std::string what =
          "cut after operation " + std::to_string(cut) + ", sample " + std::to_string(rebuilt);

      SetBootIdForTesting("after the power cut");
      {
        Database db;
        EXPECT_TRUE(db.Open(path, kModeReadOnly)) << what;
      }
      SetBootIdForTesting(std::nullopt);
      EXPECT_FALSE(JournalPending(path)) << what;
      std::string now = ReadWholeFile(path);
      bool is_last = now == last, is_next = next != nullptr && now == *next;
      EXPECT_TRUE(is_last || is_next)
          << what << ": not the state of commit " << acknowledged << " or the next";
      newer += is_next;
      std::string report;
      EXPECT_EQ(testing::RunCheckTool(path, &report), 0) << what << "\n" << report;
      ++rebuilt;
    }
  }
  // The model saw commits that had reached their commit point before being acknowledged.
  EXPECT_GT(newer, 0);
  std::printf("power cuts modelled: %d files rebuilt at %zu cuts, %d in a later state\n", rebuilt,
              model.size() + 1, newer);
}

}  // namespace
}  // namespace nimbex
