/*
 * Tests the per-user registration of the server. RegisterServer writes a class file plus socket
 * and service units for systemd's user manager, UnregisterServer removes them, and
 * RefreshClassRegistration rewrites only the class file. Each test works below a fresh temporary
 * root. The failure tests check that a registration which cannot be completed leaves the earlier
 * files as they were and no temporary files behind.
 */
#include "server/host/class_registration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tillbase::host {
namespace {
namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  // A file that does not exist reads as empty text rather than throwing.
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ClassRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is removed before each test as well as after, so files left by an aborted earlier
    // run cannot change the outcome.
    root_ = fs::path(::testing::TempDir()) / "class_registration";
    fs::remove_all(root_);
    paths_.class_file = root_ / "data/tillbase/classes/x.class";
    paths_.socket_unit = root_ / "config/systemd/user/tillbase-server.socket";
    paths_.service_unit = root_ / "config/systemd/user/tillbase-server.service";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  RegistrationPaths paths_;
};

TEST_F(ClassRegistrationTest, RegisterWritesClassAndUnitsUnregisterRemovesThem) {
  // The executable path holds a space and the home holds a '%', so both the quoting and the
  // escaping are exercised.
  RegisterServer(paths_, {"/opt/tb 1/tillbase-server", "127.0.0.1:8211", "/srv/home%1"});
  std::string cls = Read(paths_.class_file);
  EXPECT_NE(cls.find("[CLSID\\{46359509-A19A-4D07-9D00-F7BA83D6ABBE}]"), std::string::npos);
  EXPECT_NE(cls.find("ProgID=TillcoreServer.CoTillbaseServer\n"), std::string::npos);
  EXPECT_NE(cls.find("Description=CoKeppaServer Object\n"), std::string::npos);
  EXPECT_NE(cls.find("LocalServer=/opt/tb 1/tillbase-server\n"), std::string::npos);
  EXPECT_NE(cls.find("Sockets=1\nWeb=1\n"), std::string::npos);
  EXPECT_NE(Read(paths_.socket_unit).find("ListenStream=127.0.0.1:8211\n"), std::string::npos);
  std::string service = Read(paths_.service_unit);
  EXPECT_NE(service.find("ExecStart=\"/opt/tb 1/tillbase-server\" -Embedding"), std::string::npos);
  // In a systemd unit '%' starts a specifier, so a literal one must be written as "%%"; the
  // executable path is quoted because of its space.
  EXPECT_NE(service.find("--home \"/srv/home%%1\""), std::string::npos);

  UnregisterServer(paths_);
  EXPECT_FALSE(fs::exists(paths_.class_file));
  EXPECT_FALSE(fs::exists(paths_.socket_unit));
  EXPECT_FALSE(fs::exists(paths_.service_unit));
  UnregisterServer(paths_);  // nothing registered: not an error
}

TEST_F(ClassRegistrationTest, UnwritableLocationNamesThePlace) {
  // A file where the directory should be: no user can write below it.
  fs::create_directories(root_);
  // A plain file at root/config stops any directory from being made below it, so the units cannot
  // be written, while the class file, under data, could be.
  std::ofstream(root_ / "config") << "not a directory";
  try {
    RegisterServer(paths_, {"/bin/true", "127.0.0.1:1", ""});
    FAIL() << "expected a failure";
  } catch (const std::exception& e) {
    // The error message must name the path that blocked the write.
    EXPECT_NE(std::string(e.what()).find((root_ / "config").string()), std::string::npos)
        << e.what();
  }
  // The class file could have been written; it is not left half-registered.
  EXPECT_FALSE(fs::exists(paths_.class_file));
  // The classes directory may remain, but it must be empty.
  EXPECT_TRUE(fs::is_empty(paths_.class_file.parent_path()));
}

TEST_F(ClassRegistrationTest, AFileThatCannotBePutInPlaceUndoesTheOthers) {
  // Once with a registration in place (it must come back as it was), once
  // with none (nothing may be left).
  for (bool registered_before : {true, false}) {
    fs::remove_all(root_);
    if (registered_before) RegisterServer(paths_, {"/old/tillbase-server", "127.0.0.1:1", ""});
    std::string class_before = registered_before ? Read(paths_.class_file) : "";
    fs::remove(paths_.socket_unit);
    // A non-empty directory at the socket unit's path makes that one file fail after the others
    // may already be in place.
    fs::create_directories(paths_.socket_unit / "occupied");  // no file can be renamed onto it
    EXPECT_THROW(RegisterServer(paths_, {"/new/tillbase-server", "127.0.0.1:2", ""}),
                 std::runtime_error);
    EXPECT_EQ(fs::exists(paths_.class_file), registered_before);
    // A registration that existed must come back byte for byte; one that did not must leave no
    // class file.
    if (registered_before) EXPECT_EQ(Read(paths_.class_file), class_before);
    // No path containing ".tmp." may remain anywhere under the root after the failure.
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
    }
  }
}

TEST_F(ClassRegistrationTest, ARefreshWritesTheClassFileAloneAndOnlyWhenItChanged) {
  // True means the class file was written; a refresh creates neither unit file.
  EXPECT_TRUE(RefreshClassRegistration(paths_, {"/opt/tb/tillbase-server", "127.0.0.1:0", ""}));
  EXPECT_NE(Read(paths_.class_file).find("LocalServer=/opt/tb/tillbase-server\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(paths_.socket_unit));
  EXPECT_FALSE(fs::exists(paths_.service_unit));
  // Current already: left alone, whatever address the start listens on.
  EXPECT_FALSE(RefreshClassRegistration(paths_, {"/opt/tb/tillbase-server", "127.0.0.1:9", ""}));
  // A new executable path changes the class file's text, so it is written again and true is
  // returned.
  EXPECT_TRUE(RefreshClassRegistration(paths_, {"/opt/tb2/tillbase-server", "127.0.0.1:9", ""}));
  EXPECT_NE(Read(paths_.class_file).find("LocalServer=/opt/tb2/tillbase-server\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tillbase::host
