// Benchmarks of the database files: commit cost, open-and-load cost, bulk creation.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "odb/database.h"
#include "odb/database_check.h"
#include "odb/journal.h"
#include "odb/object.h"

namespace nimbex {
namespace {

// A database of `objects` small objects (the root included), built once per run in /tmp.
const std::string& Fixture(int objects) {
  static std::map<int, std::string> built;
  auto it = built.find(objects);
  if (it != built.end()) return it->second;
  std::string path =
      "/tmp/nimbex-bench-" + std::to_string(::getpid()) + "-" + std::to_string(objects) + ".odb";
  std::remove(path.c_str());
  Database db;
  if (!db.Create(path, kModeReadWrite)) std::abort();
  int made = 1;
  while (made < objects) {
    // Batches keep the memory of one commit bounded.
    for (int i = 0; i < 100000 && made < objects; ++i, ++made) {
      PersistentItem* item = db.NewItem("Object");
      item->Attach();
      item->SetInteger("N", made);
      item->SetString("Name", "object");
    }
    if (!db.Commit()) std::abort();
    db.Close();
    if (!db.Open(path, kModeReadWrite)) std::abort();
  }
  db.Close();
  ::sync();  // so that write-back of the fresh fixture does not run under the measurements
  return built[objects] = path;
}

// (a) Commit of one changed object: records written and index nodes rewritten per commit.
void BM_CommitOneChangedObject(benchmark::State& state) {
  int objects = static_cast<int>(state.range(0));
  Database db;
  if (!db.Open(Fixture(objects), kModeReadWrite)) std::abort();
  PersistentItem* item = db.Load(objects / 2);
  int64_t written = db.records_written();
  int n = 0;
  for (auto _ : state) {
    item->SetInteger("N", ++n);
    if (!db.Commit()) std::abort();
  }
  state.counters["records_per_commit"] =
      static_cast<double>(db.records_written() - written) / static_cast<double>(state.iterations());
  state.counters["index_levels"] = db.index()->root_level() + 1;
  db.Close();
}
BENCHMARK(BM_CommitOneChangedObject)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// (a') The price of durability: a commit that adds one object and changes one, with the
// journal (argument 1: the database flushed, the new pages written to the journal and
// flushed, then written into the database) and without it (0: the writes alone, as before
// the journal existed).
void BM_CommitOneObjectJournal(benchmark::State& state) {
  bool journal = state.range(0) != 0;
  SetJournalEnabled(journal);
  Database db;
  if (!db.Open(Fixture(1000), kModeReadWrite)) std::abort();
  PersistentItem* changed = db.Load(500);
  int64_t operations = DurableOperationCount();
  int n = 0;
  for (auto _ : state) {
    PersistentItem* item = db.NewItem("Object");
    item->Attach();
    item->SetInteger("N", ++n);
    changed->SetInteger("N", n);
    if (!db.Commit()) std::abort();
  }
  state.counters["disk_operations_per_commit"] =
      static_cast<double>(DurableOperationCount() - operations) /
      static_cast<double>(state.iterations());
  // The flushes, counted over a few more commits after the timed ones.
  std::vector<DiskOperation> log;
  RecordDiskOperations(&log);
  constexpr int kCounted = 10;
  for (int i = 0; i < kCounted; ++i) {
    changed->SetInteger("N", ++n);
    if (!db.Commit()) std::abort();
  }
  RecordDiskOperations(nullptr);
  double flushes = 0;
  for (const DiskOperation& op : log) {
    flushes +=
        op.kind == DiskOperation::Kind::kSync || op.kind == DiskOperation::Kind::kSyncDirectory;
  }
  state.counters["flushes_per_commit"] = flushes / kCounted;
  db.Close();
  SetJournalEnabled(true);
}
BENCHMARK(BM_CommitOneObjectJournal)
    ->ArgName("journal")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// (b) Open read-only, load one object by id, close: index nodes read per round.
void BM_OpenLoadClose(benchmark::State& state) {
  int objects = static_cast<int>(state.range(0));
  const std::string& path = Fixture(objects);
  int64_t nodes = 0;
  for (auto _ : state) {
    Database db;
    if (!db.Open(path, kModeReadOnly)) std::abort();
    PersistentItem* item = db.Load(objects / 2 + 7);
    benchmark::DoNotOptimize(item);
    nodes += db.nodes_read();
    db.Close();
  }
  state.counters["nodes_read"] =
      static_cast<double>(nodes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenLoadClose)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// (c) Create and commit 100,000 small objects in one commit; file size against the sum of
// the records' capacities and the index nodes.
void BM_CreateAndCommit100k(benchmark::State& state) {
  const int kObjects = 100000;
  std::string path = "/tmp/nimbex-bench-" + std::to_string(::getpid()) + "-bulk.odb";
  for (auto _ : state) {
    std::remove(path.c_str());
    Database db;
    if (!db.Create(path, kModeReadWrite)) std::abort();
    for (int i = 0; i < kObjects; ++i) {
      PersistentItem* item = db.NewItem("Object");
      item->Attach();
      item->SetInteger("N", i);
      item->SetString("Name", "small object");
    }
    if (!db.Commit()) std::abort();
    db.Close();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
  DatabaseCheckReport report = CheckDatabaseFile(path);
  if (!report.ok()) std::abort();
  double payload = static_cast<double>(report.object_capacity) +
                   static_cast<double>(report.index_nodes) * kIndexNodeSize;
  state.counters["file_MiB"] = static_cast<double>(report.file_length) / (1 << 20);
  state.counters["file_per_capacity"] = static_cast<double>(report.file_length) / payload;
  state.counters["used_per_capacity"] =
      static_cast<double>(report.file_length - report.free_bytes) / payload;
  std::remove(path.c_str());
}
BENCHMARK(BM_CreateAndCommit100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// Removes the fixtures when the process ends.
struct FixtureCleanup {
  ~FixtureCleanup() {
    for (int n : {1000, 1000000}) {
      std::remove(
          ("/tmp/nimbex-bench-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".odb")
              .c_str());
    }
  }
} cleanup;

}  // namespace
}  // namespace nimbex
