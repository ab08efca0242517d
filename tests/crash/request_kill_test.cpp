// Real nimbex.exe POSTs stopped in the middle: at each disk operation of their commit in
// turn, and by SIGKILL at random moments while others run. Afterwards the file holds
// exactly what was committed before the stop, or that and the stopped write.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crash_support.h"
#include "odb/journal.h"
#include "odb_test_util.h"

namespace nimbex::testing {
namespace {

TEST(RequestCrashTest, APostStoppedAtEachDiskOperationLeavesTheOldOrTheNewState) {
  if (!FaultInjectionBuiltIn()) {
    GTEST_SKIP() << "built without NIMBEX_FAULT_INJECTION";
  }
  StressSite site;
  const std::string path = site.DatabasePath();
  ASSERT_TRUE(RunningRequest::Add(site, 1, "before").Wait().Acknowledged());
  const std::string old_bytes = ReadWholeFile(path);
  ASSERT_TRUE(RunningRequest::Add(site, 2, "stopped").Wait().Acknowledged());
  const std::string new_bytes = ReadWholeFile(path);

  int64_t k = 1;
  for (bool seen_new = false;; ++k) {
    ASSERT_LT(k, 100) << "the commit never finished";
    WriteWholeFile(path, old_bytes);
    RequestOutcome o =
        RunningRequest::Add(site, 2, "stopped", {{"NIMBEX_CRASH_AFTER_WRITES", std::to_string(k)}})
            .Wait();
    ASSERT_TRUE(o.exited) << k;
    std::string report;
    EXPECT_EQ(RunCheckTool(path, &report), 0) << k << "\n" << report;
    std::string now = ReadWholeFile(path);
    EXPECT_TRUE(now == old_bytes || now == new_bytes) << "operation " << k;
    EXPECT_TRUE(now == new_bytes || !seen_new) << k;
    seen_new = seen_new || now == new_bytes;
    if (o.exit_status != kCrashExitStatus) {
      EXPECT_TRUE(o.Acknowledged()) << o.output;
      EXPECT_EQ(now, new_bytes);
      break;
    }
    // A request that died never acknowledged its write.
    EXPECT_FALSE(o.Acknowledged()) << k;
  }
  std::printf("nimbex.exe stopped at each of %lld disk operations of a POST\n",
              static_cast<long long>(k - 1));
}

constexpr int kRounds = 150;
constexpr int kAtOnce = 8;
// A POST here lives a few milliseconds; the kills spread over that and a little beyond.
constexpr int kMaxDelayMicroseconds = 12000;

TEST(RequestKillTest, PostsKilledAtRandomMomentsLoseNoAcknowledgedWrite) {
  StressSite site;
  const std::string path = site.DatabasePath();
  std::mt19937 random(20261224);
  std::uniform_int_distribution<int> delay(0, kMaxDelayMicroseconds);
  Entries sent, acknowledged;
  int killed = 0, cut_commits = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<RunningRequest> requests;
    for (int i = 0; i < kAtOnce; ++i) {
      int32_t n = round * 100 + i + 1;
      std::string name = "k" + std::to_string(n);
      sent[n] = name;
      requests.push_back(RunningRequest::Add(site, n, name));
    }
    ::usleep(static_cast<useconds_t>(delay(random)));
    // Only our own children, which are not reaped yet, so their ids are still theirs.
    for (RunningRequest& r : requests) ::kill(r.pid(), SIGKILL);
    for (size_t i = 0; i < requests.size(); ++i) {
      RequestOutcome o = requests[i].Wait();
      int32_t n = round * 100 + static_cast<int>(i) + 1;
      if (!o.exited) {
        ++killed;
      } else if (o.Acknowledged()) {
        acknowledged[n] = sent[n];
      } else {
        ADD_FAILURE() << "request " << n << " failed: " << o.output;
      }
    }
    cut_commits += JournalPending(path);
    std::string report;
    ASSERT_EQ(RunCheckTool(path, &report), 0) << "round " << round << "\n" << report;
  }
  // Every acknowledged write is there; every entry there was sent, in both records alike.
  const Entries stored = site.Stress();
  for (const auto& [n, name] : acknowledged) {
    EXPECT_TRUE(stored.count(n) && stored.at(n) == name) << "lost " << name;
  }
  for (const auto& [n, name] : stored) EXPECT_EQ(sent[n], name) << n;
  EXPECT_EQ(site.Tally(), stored);
  std::printf(
      "%d POSTs in %d rounds of %d: %d killed (%d of them inside a commit), %zu acknowledged, "
      "%zu stored\n",
      kRounds * kAtOnce, kRounds, kAtOnce, killed, cut_commits, acknowledged.size(), stored.size());
  EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace nimbex::testing
