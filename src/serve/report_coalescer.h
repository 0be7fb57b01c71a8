#pragma once
// Commit coalescing of node reports: the report batches of different
// requests that arrive within a short window (SERVE_COMMIT_WINDOW_US) are
// stored in one transaction, so that a node posting each report as it comes
// costs the store about what a batch costs. Each request hears of its
// reports only after that commit.
//
// A few threads (kCommitters) store the groups, each one group at a time,
// so that one group's commit overlaps the gathering and storing of the
// next; the requests of a group wait on no worker meanwhile. Only small
// batches (fewer than kCoalescedBelow reports) are worth coalescing: a
// larger one already shares its commit, and the service stores it on its
// worker. Within the transaction, the batches of one
// reporter and token kind go into one store_reports call as long as they
// name different legs (a leg named again starts another call, so the later
// report is stored after the earlier one, as if they came one by one). When
// anything of a group fails as a whole (a batch whose reporter is no node, a
// deadlock, the store going away), the transaction is rolled back and each
// batch is stored again alone, in its own transaction: one failing batch
// never fails the others. A commit whose outcome is unknown (CommitInDoubt)
// is not retried: each batch of the group hears of it.
//
// Thread-safe. The destructor stores what is pending, then stops the
// threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "zkcore_leg/app/report_batch.h"
#include "zkcore_leg/platform/host/host.h"

namespace zkcore::serve {

// One request's batch of reports.
struct PendingBatch {
  std::int64_t reporter = 0;
  std::vector<app::IncomingReport> reports;
  bool bonds_of_reporter_only = false;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// The outcomes of a batch's reports, or the error that kept it from being
// stored.
using BatchStored = std::function<void(std::vector<app::ReportOutcome>, std::exception_ptr)>;

// What the coalescing has done, for the metrics.
struct CoalescingCounts {
  std::int64_t commits = 0;  // transactions committed
  std::int64_t batches = 0;  // batches stored by them
  std::int64_t retried = 0;  // batches stored again alone after their group failed
};

class ReportCoalescer {
 public:
  static constexpr int kCommitters = 4;
  static constexpr std::size_t kCoalescedBelow = 10;

  ReportCoalescer(zkcore::platform::Host& host, std::chrono::microseconds window);
  ~ReportCoalescer();
  ReportCoalescer(const ReportCoalescer&) = delete;
  ReportCoalescer& operator=(const ReportCoalescer&) = delete;

  // Stores `batch` with the next group; `stored` is called on a thread of
  // the coalescer after the commit (or the failure).
  void submit(PendingBatch batch, BatchStored stored);

  CoalescingCounts counts() const;

 private:
  struct Member {
    PendingBatch batch;
    BatchStored stored;
    std::chrono::steady_clock::time_point arrived;
  };

  void run();
  void store_group(std::vector<Member>& group);
  void store_alone(Member& member);
  void committed(std::size_t batches);

  zkcore::platform::Host& host_;
  const std::chrono::microseconds window_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Member> pending_;
  bool stopping_ = false;
  bool gathering_ = false;
  CoalescingCounts counts_;
  std::vector<std::thread> threads_;
};

}  // namespace zkcore::serve
