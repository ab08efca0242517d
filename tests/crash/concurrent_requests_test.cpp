// Many nimbex.exe processes at once against one site: every acknowledged write is there
// exactly once, readers never see half a commit, and nothing fails but with "ErrorBusy".
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "crash_support.h"

namespace nimbex::testing {
namespace {

TEST(ConcurrentRequestsTest, OneWriteIsSeenByTheNextRead) {
  StressSite site;
  RequestOutcome added = RunningRequest::Add(site, 7, "first").Wait();
  EXPECT_TRUE(added.Acknowledged()) << added.output;
  RequestOutcome read = RunningRequest::Last(site, "r").Wait();
  std::string last, last2;
  ASSERT_TRUE(ParseLastPage(read.output, &last, &last2)) << read.output;
  EXPECT_EQ(last, "first");
  EXPECT_EQ(last2, "first");
  EXPECT_EQ(site.Stress(), (Entries{{7, "first"}}));
  EXPECT_EQ(site.Tally(), site.Stress());
}

constexpr int kWriters = 16;
constexpr int kReaders = 16;
constexpr int kRequestsEach = 150;
constexpr auto kTimeLimit = std::chrono::minutes(4);

struct Process {
  bool writer = false;
  int slot = 0;
  int done = 0;
  int32_t n = 0;  // the write in flight
  std::string name;
  RunningRequest request;
};

TEST(ConcurrentRequestsTest, ManyWritersAndReadersLoseNothing) {
  StressSite site;
  std::vector<Process> processes(kWriters + kReaders);
  auto start_next = [&](Process& p) {
    if (p.writer) {
      p.n = p.slot * 100000 + p.done + 1;
      p.name = "w" + std::to_string(p.slot) + "-" + std::to_string(p.done);
      p.request = RunningRequest::Add(site, p.n, p.name);
    } else {
      p.request = RunningRequest::Last(site, "r" + std::to_string(p.slot));
    }
  };
  for (int i = 0; i < kWriters + kReaders; ++i) {
    processes[i].writer = i < kWriters;
    processes[i].slot = i;
    start_next(processes[i]);
  }

  Entries acknowledged;
  int busy_writes = 0, busy_reads = 0, reads = 0, failures = 0;
  auto began = std::chrono::steady_clock::now();
  for (int running = kWriters + kReaders; running > 0;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, 0);
    ASSERT_GT(pid, 0);
    Process* p = nullptr;
    for (Process& candidate : processes) {
      if (candidate.request.pid() == pid) p = &candidate;
    }
    ASSERT_NE(p, nullptr);
    RequestOutcome outcome = p->request.Finished(status);
    if (p->writer && outcome.Acknowledged()) {
      acknowledged[p->n] = p->name;
    } else if (outcome.Busy()) {
      ++(p->writer ? busy_writes : busy_reads);
    } else if (!p->writer) {
      std::string last, last2;
      if (ParseLastPage(outcome.output, &last, &last2)) {
        ++reads;
        // Both names are written by one commit: a reader sees both or neither.
        EXPECT_EQ(last, last2);
      } else {
        ++failures;
        ADD_FAILURE() << "reader " << p->slot << ": " << outcome.output;
      }
    } else {
      ++failures;
      ADD_FAILURE() << "writer " << p->name << ": " << outcome.output;
    }
    ASSERT_LT(std::chrono::steady_clock::now() - began, kTimeLimit);
    if (++p->done < kRequestsEach) {
      start_next(*p);
    } else {
      --running;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  EXPECT_EQ(failures, 0);
  // Exactly the acknowledged writes are there: none lost, none doubled, nothing else.
  EXPECT_EQ(site.Stress(), acknowledged);
  EXPECT_EQ(site.Tally(), acknowledged);
  std::string report;
  EXPECT_EQ(RunCheckTool(site.DatabasePath(), &report), 0) << report;
  std::printf(
      "%d writers and %d readers, %d requests each, in %.1f s: %zu writes acknowledged, %d "
      "busy; %d reads, %d busy\n",
      kWriters, kReaders, kRequestsEach, seconds, acknowledged.size(), busy_writes, reads,
      busy_reads);
}

}  // namespace
}  // namespace nimbex::testing
