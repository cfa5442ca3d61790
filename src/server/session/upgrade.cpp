// Database upgrade: UpdateData checks the script and the database driver
// and hands the script to a worker, which runs it batch by batch on a
// connection of its own and reports its progress in lines on the progress
// list.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "db/connection.h"
#include "db/text_util.h"
#include "server/session/co_tillbase_server.h"
#include "server/session/upgrade_job.h"
#include "server/session/upgrade_script.h"

namespace tillbase::session {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kScriptJob = 0;
// UpdateData's answers when no job starts.
constexpr int32_t kNoScript = -100;
constexpr int32_t kDriverNotUsable = -101;

fs::path ScriptPath(const fs::path& home, const std::string& name) {
  return home / "Data" / (name + ".sql");
}

bool ScriptExists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string ReadScriptFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file \"" + path.string() + "\"");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw std::runtime_error("Cannot read file \"" + path.string() + "\"");
  return std::move(bytes).str();
}

// Keeps the job's connection where the end of the process can interrupt it.
class RegisteredConnection {
 public:
  RegisteredConnection(SessionServer& server, db::Connection& connection)
      : server_(server), connection_(connection) {
    server_.AddJobConnection(&connection_);
  }
  ~RegisteredConnection() {
    server_.RemoveJobConnection(&connection_);
    try {
      connection_.Close();
    } catch (...) {
      // The job has reported its outcome; a failing close changes nothing.
    }
  }
  RegisteredConnection(const RegisteredConnection&) = delete;
  RegisteredConnection& operator=(const RegisteredConnection&) = delete;

 private:
  SessionServer& server_;
  db::Connection& connection_;
};

// Runs one batch in the upgrade database: a batch that moved elsewhere
// (USE) does not take the next one with it. A batch with nothing in it runs
// as nothing: the database would do nothing with it either.
void RunBatch(db::Connection& connection, const std::string& database, const std::string& sql) {
  if (db::TrimBlanks(sql).empty()) return;
  db::DriverConnection& driver = connection.driver();
  if (!db::EqualsNoCase(driver.CurrentDatabase(), database)) driver.ChangeDatabase(database);
  driver.ExecuteBatch(sql)->Drain();
}

}  // namespace

void RunScriptJob(SessionServer& server, int32_t index, const UpgradeSettings& settings) {
  BackgroundJobs& jobs = server.jobs();
  auto fail = [&](const std::string& message) {
    jobs.UpdateProgress(index, [&](AList& e) {
      e.ErrorMsg = message;
      e.State = kProgressFailed;
    });
  };
  jobs.UpdateProgress(index, [](AList& e) { e.State = kProgressRunning; });
  // The script may have gone since UpdateData looked: an end the client
  // sees, rather than a job that seems to run for good.
  if (!ScriptExists(settings.script_path)) {
    fail("The script file \"" + settings.script_path.string() + "\" does not exist");
    return;
  }
  db::Connection connection(settings.driver);
  RegisteredConnection registered(server, connection);
  try {
    connection.SetProperty("Data Source", settings.UpgradeServer);
    connection.SetProperty("User Id", settings.UpgradeLogin);
    if (!settings.UpgradePassword.empty()) {
      connection.SetProperty("PASSWORD", settings.UpgradePassword);
    }
    connection.SetProperty("Initial Catalog", settings.UpgradeDatabase);
    connection.SetDefaultDatabase(settings.UpgradeDatabase);
    connection.SetCommandTimeout(0);  // an upgrade step may take long
    connection.Open();

    // An empty script fails here with Count 81 and Gauge 0 as they were.
    const ScriptPlan plan =
        PlanScript(SplitScriptLines(ScriptText(ReadScriptFile(settings.script_path))));
    const auto count = static_cast<int32_t>(plan.lines.size());
    // The script is read: its line count, nothing processed yet, in one step.
    jobs.UpdateProgress(index, [count](AList& e) {
      e.Count = count;
      e.Gauge = 0;
      e.State = kProgressRunning;
    });

    for (const ScriptBatch& batch : plan.batches) {
      // The lines up to the separator are in the batch: processed.
      jobs.UpdateProgress(index, [&](AList& e) { e.Gauge = batch.separator_line; });
      if (server.Ending()) throw std::runtime_error("The server is ending; the script was stopped");
      try {
        RunBatch(connection, settings.UpgradeDatabase, batch.sql);
      } catch (const std::exception& e) {
        // The batches before keep their effect: there is no transaction
        // around the script.
        fail(e.what());
        return;
      }
      jobs.UpdateProgress(index, [&](AList& e) { e.Gauge = batch.separator_line + 1; });
    }
    jobs.UpdateProgress(index, [count](AList& e) {
      e.Gauge = count;
      e.ErrorMsg.clear();
      e.State = kProgressDone;
    });
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

void TCoTillbaseServer::UpdateData(const Variant& Param1, int32_t& Param2, std::string& ErrorMsg) {
  ErrorMsg.clear();
  const int32_t index = server_.jobs().AddProgress();
  Param2 = kNoScript;
  UpgradeSettings settings;
  std::string windows_security;
  GetUserPass(settings.UpgradeServer, settings.UpgradeLogin, settings.UpgradePassword,
              settings.UpgradeDatabase, windows_security);
  settings.UpgradeScript = VarToStr(Param1);
  // Only a file of the Data directory: no other folder is reached through
  // the name.
  if (!IsPlainScriptName(settings.UpgradeScript)) return;
  settings.script_path = ScriptPath(server_.home(), settings.UpgradeScript);
  if (!ScriptExists(settings.script_path)) return;
  Param2 = kDriverNotUsable;
  settings.driver = server_.LoadSettings().driver;
  if (!db::DriverUsable(settings.driver)) return;
  SessionServer& server = server_;
  server_.jobs().StartWorker(index, kScriptJob, [&server, index, settings = std::move(settings)] {
    RunScriptJob(server, index, settings);
  });
  Param2 = index;
}

}  // namespace tillbase::session
