// Benchmarks of the keyed maps: lookups in a fresh database, one insert and its commit,
// and building one page of a row set; each reports the nodes and members it loaded.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "odb/database.h"
#include "odb/map_tree.h"
#include "odb/object.h"
#include "odb/row_set.h"

namespace nimbex {
namespace {

constexpr int32_t kStride = 7919;  // a prime: key = i * kStride mod n visits every key once

int32_t KeyOf(int64_t i, int32_t n) { return static_cast<int32_t>((i * kStride) % n); }

// A database whose root child "map" is a DWordMap of `n` Objects under the keys 0 .. n-1,
// inserted in a scattered order; built once per run in /tmp.
const std::string& Fixture(int32_t n) {
  static std::map<int32_t, std::string> built;
  auto it = built.find(n);
  if (it != built.end()) return it->second;
  std::string path =
      "/tmp/nimbex-map-bench-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".odb";
  std::remove(path.c_str());
  Database db;
  if (!db.Create(path, kModeReadWrite)) std::abort();
  if (!db.SetObject("map", db.NewItem("DWordMap"))) std::abort();
  int64_t made = 0;
  while (made < n) {
    auto* map = dynamic_cast<KeyedMap*>(db.GetObject("map"));
    // Batches keep the memory of one commit bounded.
    for (int i = 0; i < 100000 && made < n; ++i, ++made) {
      PersistentItem* item = db.NewItem("Object");
      if (!map->Insert(Value::Integer(KeyOf(made, n)), item)) std::abort();
      item->SetInteger("N", static_cast<int32_t>(made));
    }
    if (!db.Commit()) std::abort();
    db.Close();
    if (!db.Open(path, kModeReadWrite)) std::abort();
  }
  db.Close();
  ::sync();
  return built[n] = path;
}

// One lookup by key in a freshly opened database (open and close included).
void BM_LookupInFreshDatabase(benchmark::State& state) {
  int32_t n = static_cast<int32_t>(state.range(0));
  const std::string& path = Fixture(n);
  int64_t nodes = 0, i = 0;
  int levels = 0;
  for (auto _ : state) {
    Database db;
    if (!db.Open(path, kModeReadOnly)) std::abort();
    auto* map = dynamic_cast<KeyedMap*>(db.GetObject("map"));
    MapCursor c(map);
    int32_t key = KeyOf(++i * 104729, n);
    if (!c.SeekAtOrAfter(Value::Integer(key)) || c.key().integer() != key) std::abort();
    benchmark::DoNotOptimize(c.Member());
    nodes += map->nodes_loaded();
    levels = map->Root()->level() + 1;
  }
  state.counters["map_nodes_per_lookup"] =
      static_cast<double>(nodes) / static_cast<double>(state.iterations());
  state.counters["tree_levels"] = levels;
}
BENCHMARK(BM_LookupInFreshDatabase)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond);

// One insert into an open database and the commit that follows it.
void BM_InsertOneAndCommit(benchmark::State& state) {
  int32_t n = static_cast<int32_t>(state.range(0));
  // A copy, so that the members added here do not change the other benchmarks' fixture.
  std::string copy = Fixture(n) + ".insert";
  std::filesystem::copy_file(Fixture(n), copy, std::filesystem::copy_options::overwrite_existing);
  Database db;
  if (!db.Open(copy, kModeReadWrite)) std::abort();
  auto* map = dynamic_cast<KeyedMap*>(db.GetObject("map"));
  int64_t written = db.records_written(), nodes = 0, changed = 0, i = 0;
  for (auto _ : state) {
    int64_t before = map->nodes_loaded();
    if (!map->Insert(Value::Integer(KeyOf(++i * 15485863, n)), db.NewItem("Object"))) {
      std::abort();
    }
    nodes += map->nodes_loaded() - before;
    changed += static_cast<int64_t>(db.changed_count());
    if (!db.Commit()) std::abort();
  }
  double runs = static_cast<double>(state.iterations());
  state.counters["records_per_commit"] = static_cast<double>(db.records_written() - written) / runs;
  state.counters["changed_items_per_insert"] = static_cast<double>(changed) / runs;
  state.counters["map_nodes_loaded_per_insert"] = static_cast<double>(nodes) / runs;
  db.Close();
  std::remove(copy.c_str());
}
BENCHMARK(BM_InsertOneAndCommit)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Building one 20-row page at a scattered head in a freshly opened database.
void BM_BuildOnePage(benchmark::State& state) {
  int32_t n = static_cast<int32_t>(state.range(0));
  const std::string& path = Fixture(n);
  int64_t nodes = 0, members = 0, i = 0;
  for (auto _ : state) {
    Database db;
    if (!db.Open(path, kModeReadOnly)) std::abort();
    auto* map = dynamic_cast<KeyedMap*>(db.GetObject("map"));
    RowSet* rows = map->row_set();
    rows->SetValue("Rows", Value::Integer(20));
    rows->SetValue("Head", Value::Integer(KeyOf(++i * 104729, n)));
    benchmark::DoNotOptimize(rows->GetCount());
    benchmark::DoNotOptimize(rows->GetProperty("Prev"));
    nodes += map->nodes_loaded();
    members += map->members_loaded();
  }
  double runs = static_cast<double>(state.iterations());
  state.counters["map_nodes_per_page"] = static_cast<double>(nodes) / runs;
  state.counters["members_per_page"] = static_cast<double>(members) / runs;
}
BENCHMARK(BM_BuildOnePage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace nimbex
