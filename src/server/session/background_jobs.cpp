#include "server/session/background_jobs.h"

#include "db/errors.h"

namespace tillbase::session {

// A worker: one job (JobKind 1, a procedure job on the job table, or 0, a
// script job on the progress list) on a thread of its own. It starts at
// once; the table reaps it once it has ended, and joins it at the end of
// the process at the latest.
class BackgroundJobs::TExecSQLThread {
 public:
  TExecSQLThread(int32_t job_index, int32_t job_kind, std::function<void()> run)
      : JobIndex(job_index), JobKind(job_kind) {
    thread_ = std::thread([this, run = std::move(run)] {
      try {
        run();
      } catch (...) {
        // A job reports its own failure in its entry; nothing may leave
        // the thread.
      }
      done_.store(true, std::memory_order_release);
    });
  }
  ~TExecSQLThread() {
    if (thread_.joinable()) thread_.join();
  }
  bool Done() const { return done_.load(std::memory_order_acquire); }

  const int32_t JobIndex;
  const int32_t JobKind;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

BackgroundJobs::BackgroundJobs() = default;
BackgroundJobs::~BackgroundJobs() { WaitForWorkers(); }

std::pair<int32_t, uint64_t> BackgroundJobs::StartEntry(ExecProcReturn job) {
  std::lock_guard lock(mutex_);
  job.InUse = 1;
  job.RetValue = ExecProcRunning;
  job.ErrorMsg.clear();
  job.generation = next_generation_++;
  const uint64_t generation = job.generation;
  for (size_t i = 0; i < jobs_.size(); ++i) {
    if (jobs_[i].InUse == 0) {
      jobs_[i] = std::move(job);
      return {static_cast<int32_t>(i), generation};
    }
  }
  jobs_.push_back(std::move(job));
  return {static_cast<int32_t>(jobs_.size() - 1), generation};
}

std::optional<ExecProcReturn> BackgroundJobs::Entry(int32_t index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= jobs_.size()) return std::nullopt;
  return jobs_[static_cast<size_t>(index)];
}

int32_t BackgroundJobs::JobCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(jobs_.size());
}

void BackgroundJobs::Dispose(int32_t index) {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= jobs_.size()) return;
  jobs_[static_cast<size_t>(index)].InUse = 0;
}

void BackgroundJobs::Finish(int32_t index, uint64_t generation, Variant out_params,
                            int32_t ret_value) {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= jobs_.size()) return;
  ExecProcReturn& entry = jobs_[static_cast<size_t>(index)];
  if (entry.generation != generation) return;
  entry.OutParams = std::move(out_params);
  entry.RetValue = ret_value;
}

void BackgroundJobs::Fail(int32_t index, uint64_t generation, std::string message) {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= jobs_.size()) return;
  ExecProcReturn& entry = jobs_[static_cast<size_t>(index)];
  if (entry.generation != generation) return;
  entry.ErrorMsg = std::move(message);
  entry.RetValue = ExecProcFailed;
}

int32_t BackgroundJobs::AddProgress() {
  std::lock_guard lock(mutex_);
  progress_.emplace_back();
  return static_cast<int32_t>(progress_.size() - 1);
}

AList BackgroundJobs::Progress(int32_t index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= progress_.size()) {
    throw db::ListIndexOutOfBounds(index);
  }
  return progress_[static_cast<size_t>(index)];
}

void BackgroundJobs::UpdateProgress(int32_t index, const std::function<void(AList&)>& update) {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= progress_.size()) {
    throw db::ListIndexOutOfBounds(index);
  }
  update(progress_[static_cast<size_t>(index)]);
}

void BackgroundJobs::ReapFinished() {
  // Joined outside the lock would be nicer, but a finished thread joins at
  // once.
  workers_.remove_if([](const std::unique_ptr<TExecSQLThread>& w) { return w->Done(); });
}

void BackgroundJobs::StartWorker(int32_t job_index, int32_t job_kind, std::function<void()> run) {
  std::lock_guard lock(workers_mutex_);
  ReapFinished();
  workers_.push_back(std::make_unique<TExecSQLThread>(job_index, job_kind, std::move(run)));
}

void BackgroundJobs::WaitForWorkers() {
  std::list<std::unique_ptr<TExecSQLThread>> workers;
  {
    std::lock_guard lock(workers_mutex_);
    workers.swap(workers_);
  }
  workers.clear();  // joins each
}

}  // namespace tillbase::session
