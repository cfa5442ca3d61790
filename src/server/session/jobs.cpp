// The session's side of background jobs: the year-end close handed to a
// worker with a private session of its own, and the methods with which
// clients follow and release jobs.
#include <stdexcept>

#include "server/session/co_tillbase_server.h"
#include "shared/proc_runner.h"

namespace tillbase::session {
namespace {

constexpr int32_t kProcedureJob = 1;

// Runs on the worker: a session of its own, bound straight to the job's
// database, runs the procedure as ExecuteProc does and leaves the outcome
// in the entry. The private session closes its connection and goes away on
// every path.
void RunProcedureJob(SessionServer& server, int32_t index, uint64_t generation,
                     const ExecProcReturn& job) {
  BackgroundJobs& jobs = server.jobs();
  try {
    TCoTillbaseServer session(server);
    // Handed over directly, not through a process-wide name: two jobs that
    // start at once each reach their own database.
    session.SetJobDatabaseName(job.DBName);
    session.ConnectDB(kInternalConnection, kInternalConnection);
    // A background job exists for work longer than a call: the query
    // time-out of the client statements does not cut it short.
    session.sp_Execute.SetCommandTimeout(0);
    Variant out_params = job.OutParams;
    const int32_t ret_value =
        ExecuteProcedure(session.sp_Execute, job.ProcName, job.InParams, &out_params);
    jobs.Finish(index, generation, std::move(out_params), ret_value);
  } catch (const std::exception& e) {
    jobs.Fail(index, generation, e.what());
  }
}

}  // namespace

int32_t TCoTillbaseServer::StartYearClose(const Variant& vInputParams, const Variant& vOutParams) {
  ExecProcReturn job;
  job.ProcName = "F_Year_Close;1";
  job.InParams = vInputParams;
  job.OutParams = vOutParams;
  job.DBName = cnnAdo.Property("Initial Catalog");
  const auto [index, generation] = server_.jobs().StartEntry(job);
  SessionServer& server = server_;
  server_.jobs().StartWorker(index, kProcedureJob,
                             [&server, index = index, generation = generation, job] {
                               RunProcedureJob(server, index, generation, job);
                             });
  return index;
}

int32_t TCoTillbaseServer::ExecProcRet(int32_t iItemIndex, Variant& vOutParams) {
  const std::optional<ExecProcReturn> entry = server_.jobs().Entry(iItemIndex);
  if (!entry) return ExecProcNoEntry;
  vOutParams = entry->RetValue == ExecProcFailed ? Variant(entry->ErrorMsg) : entry->OutParams;
  return entry->RetValue;
}

void TCoTillbaseServer::DisposeListItem(int32_t iItemIndex) { server_.jobs().Dispose(iItemIndex); }

void TCoTillbaseServer::GetUpdateSystemGuage(int32_t& iGuage, int32_t& iCount, int32_t& Param2,
                                             std::string& ErrorMsg, int32_t iItemIndex) {
  const AList entry = server_.jobs().Progress(iItemIndex);
  iGuage = entry.Gauge;
  iCount = entry.Count;
  Param2 = entry.State;
  ErrorMsg = entry.ErrorMsg;
}

}  // namespace tillbase::session
