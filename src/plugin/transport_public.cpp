/*
 * Holds the process-wide connection settings behind a mutex and supplies the pieces a package
 * build uses: one export command per view, a random package file name, running an export, zipping
 * the exported text files, and clearing or probing directories. An export runs either through the
 * embedded data-access layer or by spawning bcp or freebcp found on PATH, with the command's
 * pieces passed as separate arguments and bounded by a time limit. Only a failure to start an
 * export raises; a failed export is seen later by checking which files exist, which is what
 * ZipFiles and HasTextFile do.
 */
#include "plugin/transport_public.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "db/text_util.h"
#include "plugin/bcp_text.h"

// Handed to posix_spawn so that the bulk-copy tool inherits this process's environment.
extern char** environ;

namespace tillbase::plugin {
namespace fs = std::filesystem;

namespace {

using db::EqualsNoCase;

// Guards module_settings, which every plug-in object in the process reads and writes.
std::mutex settings_mutex;
ModuleSettings module_settings;

constexpr const char* kStartFailed = "Sql服务器BCP方式文件导出失败！请检查相关数据库连接！";

}  // namespace

void SetModuleSettings(ModuleSettings settings) {
  std::lock_guard lock(settings_mutex);
  module_settings = std::move(settings);
}

// Returns a copy, so the caller holds no lock while it uses the settings.
ModuleSettings GetModuleSettings() {
  std::lock_guard lock(settings_mutex);
  return module_settings;
}

void ClearModuleSettings() { SetModuleSettings({}); }

// Matching ignores ASCII case: "posbarcodeview" gets " order by ptypeid ". Only PosPtypeView adds
// a row filter; unlisted views get no filter and no order.
std::string ViewTail(const std::string& view) {
  if (EqualsNoCase(view, "PosPtypeView"))
    return " where  deleted =0 and sonnum = 0 order by ptypeid ";
  for (const char* name : {"PosBarCodeView", "PosPtypeColorSizeView", "PosPtypePriceView"}) {
    if (EqualsNoCase(view, name)) return " order by ptypeid ";
  }
  for (const char* name : {"PosGoodsStocksView", "PosGoodsStocksDetailView"}) {
    if (EqualsNoCase(view, name)) return " order by ktypeid";
  }
  return "";
}

bool IsBarCodeView(const std::string& view) { return EqualsNoCase(view, "PosBarCodeView"); }

// Worked example: view "PosBarCodeView", database "D", tail " order by ptypeid " gives the query
// "SELECT * FROM [D]..PosBarCodeView order by ptypeid  " and the output file prefix +
// "PosBarCodeView.txt". The query, file, server and password are also kept as separate fields, and
// RunTool passes those, not `line`.
ExportCommand BuildExportCommand(const std::string& view, const std::string& tail,
                                 const std::string& database, const std::string& server,
                                 const std::string& password, const std::string& work_dir_prefix) {
  ExportCommand c;
  c.query = "SELECT * FROM [" + database + "].." + view + tail + " ";
  c.output_file = work_dir_prefix + view + ".txt";
  c.server = server;
  c.password = password;
  c.line = "bcp \"" + c.query + "\" queryout " + c.output_file + " -c -t@~@~@ -q -S" + server +
           " -Usa -P" + password;
  return c;
}

std::string NewPackageName() {
  std::random_device device;
  // Seeds a 64-bit engine from two 32-bit draws; two engine outputs fill the 16 bytes, eight
  // little-endian bytes each.
  std::mt19937_64 gen((static_cast<uint64_t>(device()) << 32) ^ device());
  uint8_t b[16];
  for (int i = 0; i < 16; i += 8) {
    uint64_t v = gen();
    for (int k = 0; k < 8; ++k) b[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  // Keeps the low nibble and forces 4 into the high one; for example, 0xA7 becomes 0x47.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4 (random)
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[40];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  // 32 hex digits and 4 dashes fill 36 of the 40 chars, so the text always fits.
  return "{" + std::string(text) + "}.Zip";
}

namespace {

// The installed bulk-copy tool: bcp, else FreeTDS's freebcp; "" if neither.
std::string FindTool() {
  // Without PATH, only /usr/bin and /bin are searched.
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // bcp is looked for in every directory before freebcp is tried, so bcp anywhere on PATH wins.
  for (const char* tool : {"bcp", "freebcp"}) {
    size_t start = 0;
    // Uses <= so that a trailing colon still yields one empty entry; "/usr/bin::/opt" is tried as
    // "/usr/bin", "." and "/opt", following the shell convention that an empty entry means the
    // current directory.
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string dir = dirs.substr(start, end - start);
      if (dir.empty()) dir = ".";
      std::string candidate = dir + "/" + tool;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
  }
  return "";
}

// Runs the tool with the command's pieces as separate arguments and waits
// at most the limit.
void RunTool(const std::string& tool, const ExportCommand& c, const ExportOptions& options) {
  // The row terminator is given explicitly: character mode ends rows with
  // CR LF, which is what the files hold whichever tool writes them.
  std::vector<std::string> args = {tool,     c.query, "queryout", c.output_file, "-c",
                                   "-t",     "@~@~@", "-r",       "\r\n",        "-S",
                                   c.server, "-U",    c.login,    "-P",          c.password};
  // argv points into the strings of args, so args must outlive the spawn call below.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin and stdout go to /dev/null so the tool cannot wait for input or fill a pipe; stderr is
  // inherited.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Only a spawn failure raises; the tool's exit status is never read.
  if (rc != 0) throw std::runtime_error(kStartFailed);
  const auto deadline = std::chrono::steady_clock::now() + options.export_limit;
  auto pause = std::chrono::milliseconds(1);
  // Polls instead of blocking so the deadline can be checked. The pause doubles from 1 ms (1, 2, 4
  // … 64, 128) and stays at 128 ms once it reaches 100 ms or more.
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    // Ends when the child is reaped, or when waitpid fails for any reason other than an
    // interrupting signal.
    if (done == pid || (done < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      // Asked to end first; forced after a grace of two seconds.
      ::kill(pid, SIGTERM);
      const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= grace) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // After a timeout the call returns without raising, like a normal end; the caller notices
      // only through the output file.
      return;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(100)) pause *= 2;
  }
}

// The driver name is compared without regard to case.
bool IsEmbedded(const db::DriverSettings& s) { return EqualsNoCase(s.driver, db::kEmbeddedDriver); }

}  // namespace

void RunAndWait(const ExportCommand& command, const ExportOptions& options) {
  if (IsEmbedded(options.driver)) {
    // As with the tool, a failed export is seen only as a missing file. A
    // half-written file is removed so that it does not pass for an export.
    try {
      // The embedded export raises on any error; here every such error is swallowed once the
      // partial file has been removed.
      ExportQueryToFile(command, options);
    } catch (const std::exception&) {
      std::error_code ec;
      fs::remove(command.output_file, ec);
    }
    return;
  }
  // The tool is searched for on every call, so a tool installed while the process runs is found.
  std::string tool = FindTool();
  if (tool.empty()) throw std::runtime_error(kStartFailed);
  RunTool(tool, command, options);
}

bool ZipFiles(const std::vector<std::string>& names, const std::string& directory,
              const std::string& archive_path) {
  try {
    std::error_code ec;
    // This remove throws on failure; the catch below turns that into false, like every other
    // failure here.
    if (fs::exists(archive_path)) fs::remove(archive_path);
    int error = 0;
    zip_t* zip = zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr) return false;
    std::set<std::string> added;
    for (const std::string& name : names) {
      const std::string entry = name + ".txt";
      const std::string file = directory + "/" + entry;
      // Skips a name already added and any file that is missing or not regular, so absent views
      // simply leave no entry.
      if (!added.insert(entry).second || !fs::is_regular_file(file, ec)) continue;
      zip_source_t* source = zip_source_file(zip, file.c_str(), 0, 0);  // length 0: to the end
      if (source == nullptr) {
        // On failure the archive is discarded rather than closed, so no partly written zip is left
        // at archive_path.
        zip_discard(zip);
        return false;
      }
      zip_int64_t index = zip_file_add(zip, entry.c_str(), source, ZIP_FL_ENC_GUESS);
      if (index < 0) {
        zip_source_free(source);
        zip_discard(zip);
        return false;
      }
      if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) != 0) {
        zip_discard(zip);
        return false;
      }
    }
    // zip_close is the step that actually reads the sources and writes the archive, so failures
    // with the files can first show up here.
    if (zip_close(zip) != 0) {
      zip_discard(zip);
      return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void ClearDirectory(const std::string& directory, bool remove_itself) {
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) return;
  // The walk lists a parent before its children, so removing in reverse deletes the deepest
  // directories first, each one already empty.
  std::vector<fs::path> dirs;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
    // A symlink to a directory counts as a file, so the link itself is removed and its target is
    // left alone.
    if (entry.is_directory() && !entry.is_symlink()) {
      dirs.push_back(entry.path());
      continue;
    }
    // Read-only files are deleted too: make the file writable first.
    fs::permissions(entry.path(), fs::perms::owner_write,
                    fs::perm_options::add | fs::perm_options::nofollow, ec);
    fs::remove(entry.path());  // raises: the first file that cannot go stops the clearing
  }
  if (!remove_itself) return;
  // Directories are removed only when remove_itself is set; otherwise the empty tree stays.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) fs::remove(*it);
  fs::remove(directory);
}

// Looks only at the top level, not into subdirectories. Anything that is not a directory counts,
// so a symlink named "x.TXT" also matches.
bool HasTextFile(const std::string& directory) {
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) return false;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
    std::string ext = entry.path().extension().string();
    if (EqualsNoCase(ext, ".txt") && !entry.is_directory(ec)) return true;
  }
  return false;
}

}  // namespace tillbase::plugin
