// Work that outlasts a client's call: the background job table (the
// year-end close that ExecuteProc hands over), the progress list (upgrade
// scripts), and the worker threads TExecSQLThread that run them. One per
// process, shared by every session and worker; every access takes the one
// lock, and an entry is read and written only as a whole copy or through
// the operations below.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shared/variant.h"

namespace tillbase::session {

// RetValue of a job that has not ended. A procedure that returns this
// value cannot be told apart from a running job.
inline constexpr int32_t ExecProcRunning = -20090223;
// ExecProcRet's answer for an index outside the table.
inline constexpr int32_t ExecProcNoEntry = -9123456;
// RetValue of a job that failed (no connection, the procedure raised, a
// value did not convert); ExecProcRet then hands the failure's message
// back as a text in vOutParams, so a polling client always sees an end.
inline constexpr int32_t ExecProcFailed = -20090224;

// Progress states of an upgrade script job.
inline constexpr int32_t kProgressRunning = -100;
inline constexpr int32_t kProgressDone = 0;
inline constexpr int32_t kProgressFailed = -104;

struct ExecProcReturn {
  std::string ProcName;
  Variant InParams;   // packed parameter list
  Variant OutParams;  // the client's vOutParams until the end, then the output list
  std::string DBName;
  int32_t RetValue = ExecProcRunning;
  int32_t InUse = 0;
  std::string ErrorMsg;     // why the job failed (RetValue ExecProcFailed)
  uint64_t generation = 0;  // which job the entry holds now
};

struct AList {
  int32_t Count = 81;  // script lines; 81 until the job has read its script
  int32_t Gauge = 0;
  int32_t State = kProgressRunning;
  std::string ErrorMsg;
};

class BackgroundJobs {
 public:
  BackgroundJobs();
  // Waits for the workers still running.
  ~BackgroundJobs();
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;

  // Takes the first free entry (or grows the table by one) and fills it
  // with `job`, marked in use and running, in one step: two sessions never
  // receive the same entry. Returns the index and the entry's generation.
  std::pair<int32_t, uint64_t> StartEntry(ExecProcReturn job);
  // A copy of an entry; nothing outside the table.
  std::optional<ExecProcReturn> Entry(int32_t index) const;
  int32_t JobCount() const;
  // Releases an entry for reuse (outside the table: nothing).
  void Dispose(int32_t index);
  // The end of job `generation` at `index`: the output list first, then the
  // return value. An entry released and taken by another job meanwhile is
  // left alone.
  void Finish(int32_t index, uint64_t generation, Variant out_params, int32_t ret_value);
  void Fail(int32_t index, uint64_t generation, std::string message);

  // Appends a progress entry (Count 81, Gauge 0, State running) and
  // returns its index.
  int32_t AddProgress();
  // "List index out of bounds (<index>)" outside the list.
  AList Progress(int32_t index) const;
  void UpdateProgress(int32_t index, const std::function<void(AList&)>& update);

  // Starts a worker running `run`; nobody waits for it, it ends by itself.
  // Workers that have ended are joined when the next one starts, the rest
  // at the latest when the table goes away.
  void StartWorker(int32_t job_index, int32_t job_kind, std::function<void()> run);
  // Waits until every worker started so far has ended.
  void WaitForWorkers();

 private:
  class TExecSQLThread;
  void ReapFinished();

  mutable std::mutex mutex_;
  std::vector<ExecProcReturn> jobs_;
  std::vector<AList> progress_;
  uint64_t next_generation_ = 1;

  std::mutex workers_mutex_;
  std::list<std::unique_ptr<TExecSQLThread>> workers_;
};

}  // namespace tillbase::session
