/*
 * Gathers submitted batches into groups and stores each group in one transaction. `submit` queues
 * a batch, a committer thread in `run` takes a group off the queue, and `store_group` commits it
 * or falls back to `store_alone` for each batch. The mutex guards the queue, the flags and the
 * counts; it is released while storing and while the callbacks run, so a slow store does not hold
 * up `submit`.
 */
#include "serve/report_coalescer.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "zkcore_leg/platform/store/errors.h"

namespace zkcore::serve {
namespace {

using Clock = std::chrono::steady_clock;

// The most reports one group takes: past it, the rest wait for the next.
constexpr std::size_t kGroupReports = 5000;

// One store_reports call of a group: batches of one reporter and token kind
// about different legs, and where each batch's outcomes begin.
struct Call {
  std::int64_t reporter = 0;
  bool bonds_of_reporter_only = false;
  std::vector<app::IncomingReport> reports = {};
  std::set<std::int64_t> legs = {};
  // Batches of 3 and 2 reports sharing a call give (0, 0) and (1, 3): the second batch's outcomes
  // start at index 3.
  std::vector<std::pair<std::size_t, std::size_t>> members = {};  // member index, first outcome
};

// The calls that store `batches` in order of arrival.
std::vector<Call> calls_for(const std::vector<const PendingBatch*>& batches) {
  std::vector<Call> calls;
  std::map<std::tuple<std::int64_t, bool>, std::size_t> open;  // the call that takes the next batch of a kind
  for (std::size_t i = 0; i < batches.size(); ++i) {
    const PendingBatch& batch = *batches[i];
    auto key = std::tuple{batch.reporter, batch.bonds_of_reporter_only};
    auto found = open.find(key);
    bool fits = found != open.end() &&
                std::none_of(batch.reports.begin(), batch.reports.end(),
                             [&](const auto& report) { return calls[found->second].legs.contains(report.leg); });
    // With one reporter and kind, batches naming legs {1,2}, {3} and {2} make two calls: the third
    // repeats leg 2 and opens a new one. `open` then points at the newer call, so later batches
    // never join an earlier call and the order per leg holds. A leg repeated inside a single batch
    // does not split it.
    if (!fits) {
      calls.push_back({.reporter = batch.reporter, .bonds_of_reporter_only = batch.bonds_of_reporter_only});
      open[key] = calls.size() - 1;
    }
    Call& call = calls[open[key]];
    call.members.emplace_back(i, call.reports.size());
    for (const app::IncomingReport& report : batch.reports) {
      call.legs.insert(report.leg);
      call.reports.push_back(report);
    }
  }
  return calls;
}

std::exception_ptr past_deadline() {
  return std::make_exception_ptr(
      zkcore::platform::StoreBusy("the request's deadline passed before its reports could be stored"));
}

}  // namespace

ReportCoalescer::ReportCoalescer(zkcore::platform::Host& host, std::chrono::microseconds window)
    : host_(host), window_(window) {
  for (int i = 0; i < kCommitters; ++i) threads_.emplace_back([this] { run(); });
}

ReportCoalescer::~ReportCoalescer() {
  {
    // Set under the mutex, so that a thread between testing its condition and going to sleep
    // cannot miss the notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  arrived_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ReportCoalescer::submit(PendingBatch batch, BatchStored stored) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back({std::move(batch), std::move(stored), Clock::now()});
  }
  arrived_.notify_one();
}

CoalescingCounts ReportCoalescer::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void ReportCoalescer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // One thread at a time gathers a group; the others store theirs.
    arrived_.wait(lock, [this] { return stopping_ || (!pending_.empty() && !gathering_); });
    // Reached with an empty queue only when stopping; while batches remain, the threads keep
    // taking groups, so the destructor's join waits for them to be handled.
    if (pending_.empty()) return;
    gathering_ = true;
    // The window opens with the first batch of the group (which may have
    // come while the group before was stored).
    arrived_.wait_until(lock, pending_.front().arrived + window_, [this] { return stopping_; });
    std::vector<Member> group;
    std::size_t reports = 0;
    // The first batch is taken whatever its size, or one above the limit would stay queued for
    // ever. After 4990 reports, a batch of 20 waits for the next group.
    while (!pending_.empty() && (group.empty() || reports + pending_.front().batch.reports.size() <= kGroupReports)) {
      reports += pending_.front().batch.reports.size();
      group.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
    gathering_ = false;
    // Batches may remain past the size limit, and a notification from `submit` may have gone to
    // the gathering thread, which ignores it. Without this one, they could sit in the queue with
    // the other threads asleep.
    arrived_.notify_one();
    lock.unlock();
    store_group(group);
    lock.lock();
  }
}

void ReportCoalescer::store_group(std::vector<Member>& group) {
  Clock::time_point now = Clock::now();
  std::vector<Member> live;
  for (Member& member : group) {
    if (member.batch.deadline <= now) {
      member.stored({}, past_deadline());
    } else {
      live.push_back(std::move(member));
    }
  }
  // Empty when every batch had expired, or when another thread drained the queue during shutdown
  // while this one was waking from its window.
  if (live.empty()) return;
  if (live.size() == 1) return store_alone(live.front());

  std::vector<const PendingBatch*> batches;
  Clock::time_point deadline = Clock::time_point::max();
  for (const Member& member : live) {
    batches.push_back(&member.batch);
    // The shared transaction is bound by the earliest deadline in the group. If that makes it
    // fail, the others still get their own deadlines when stored alone.
    deadline = std::min(deadline, member.batch.deadline);
  }
  std::vector<std::vector<app::ReportOutcome>> outcomes(live.size());
  try {
    zkcore::platform::Session session(host_, deadline);
    session.atomic([&] {
      for (const Call& call : calls_for(batches)) {
        std::vector<app::ReportOutcome> stored =
            app::store_reports(session, call.reporter, call.reports, call.bonds_of_reporter_only);
        for (std::size_t m = 0; m < call.members.size(); ++m) {
          auto [index, first] = call.members[m];
          // A batch's outcomes end where the next one's begin, or at the end of the result for the
          // last; this relies on one outcome per report, in the order given.
          std::size_t end = m + 1 < call.members.size() ? call.members[m + 1].second : stored.size();
          outcomes[index].assign(std::make_move_iterator(stored.begin() + static_cast<std::ptrdiff_t>(first)),
                                 std::make_move_iterator(stored.begin() + static_cast<std::ptrdiff_t>(end)));
        }
      }
    });
  } catch (const zkcore::platform::CommitInDoubt&) {
    // Must be caught ahead of the general handler: the reports may already be stored, and storing
    // them again could apply them twice.
    for (Member& member : live) member.stored({}, std::current_exception());
    return;
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      // The lock covers just the counter, because `store_alone` takes the same mutex through
      // `committed` and would deadlock if it were still held.
      counts_.retried += static_cast<std::int64_t>(live.size());
    }
    for (Member& member : live) store_alone(member);
    return;
  }
  committed(live.size());
  // Outside the try block, so that an exception from a callback is not taken for a failed store,
  // which would send committed batches through the retry.
  for (std::size_t i = 0; i < live.size(); ++i) live[i].stored(std::move(outcomes[i]), nullptr);
}

void ReportCoalescer::store_alone(Member& member) {
  // Checked again because the failed group attempt and the batches retried before this one have
  // used up time.
  if (member.batch.deadline <= Clock::now()) return member.stored({}, past_deadline());
  std::vector<app::ReportOutcome> outcomes;
  try {
    zkcore::platform::Session session(host_, member.batch.deadline);
    outcomes = session.atomic([&] {
      return app::store_reports(session, member.batch.reporter, member.batch.reports,
                                member.batch.bonds_of_reporter_only);
    });
  } catch (...) {
    return member.stored({}, std::current_exception());
  }
  committed(1);
  member.stored(std::move(outcomes), nullptr);
}

void ReportCoalescer::committed(std::size_t batches) {
  std::lock_guard lock(mutex_);
  ++counts_.commits;
  counts_.batches += static_cast<std::int64_t>(batches);
}

}  // namespace zkcore::serve
