// A child's lines read by the test are kept in its log when LUMAVANE_CHILD_LOG_DIR
// is set, for the watchdog to show if the test hangs; without it no log is made.
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> FilesIn(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(dir);
  return names;
}

class ChildLogTest : public ::testing::Test {
 protected:
  std::string directory;

  void SetUp() override {
    char pattern[] = "/tmp/child-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
  }
  void TearDown() override {
    unsetenv("LUMAVANE_CHILD_LOG_DIR");
    for (const std::string& name : FilesIn(directory)) unlink((directory + "/" + name).c_str());
    rmdir(directory.c_str());
  }

  // Starts sh printing two lines and reads both.
  void ReadTwoLines(ChildProcess* child) {
    ASSERT_EQ(StartChild(child, {"sh", "-c", "echo started; echo 'session 2 ready'; sleep 5"}, 1), 1);
    std::string line;
    ASSERT_EQ(ReadChildLine(child, 5000, &line), 1);
    ASSERT_EQ(ReadChildLine(child, 5000, &line), 1);
    EXPECT_EQ(line, "session 2 ready");
  }
};

TEST_F(ChildLogTest, LinesReadAreKeptInTheChildsLog) {
  setenv("LUMAVANE_CHILD_LOG_DIR", directory.c_str(), 1);
  ChildProcess child;
  ReadTwoLines(&child);
  std::string expectedName = "sh-" + std::to_string(child.pid) + ".log";
  StopChild(&child);
  ASSERT_EQ(FilesIn(directory), std::vector<std::string>{expectedName});
  std::ifstream log(directory + "/" + expectedName);
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_EQ(text.str(), "started\nsession 2 ready\n");
}

TEST_F(ChildLogTest, NoLogWithoutTheDirectory) {
  ChildProcess child;
  ReadTwoLines(&child);
  StopChild(&child);
  EXPECT_TRUE(FilesIn(directory).empty());
}

}  // namespace
