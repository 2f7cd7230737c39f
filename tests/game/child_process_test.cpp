// The tests' one way to start a program (Child) and to own a folder (TempDir), on /bin/sh: what a
// program prints reaches the test in order, a wait ends when the program does, the environment is
// the one asked for, and nothing outlives its owner.
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace std::chrono_literals;
using testsupport::Child;

Child sh(const std::string& script, const std::vector<std::string>& env = {}, const std::filesystem::path& log = {}) {
  return Child({"/bin/sh", "-c", script}, env, log);
}

// The lines it prints from now until it exits (up to 60 s).
std::vector<std::string> rest_of(Child& c) {
  std::vector<std::string> all;
  const int code = c.wait(60s);
  EXPECT_NE(code, -1) << "still running";
  for (std::string& l : c.lines()) all.push_back(std::move(l));
  return all;
}

TEST(Child, ALineFoundLeavesTheLinesAfterItForLater) {
  Child c = sh("echo one; echo two; echo three >&2; echo four");
  ASSERT_TRUE(c.started());
  EXPECT_EQ(c.line_with("tw", 60s), "two");
  EXPECT_EQ(rest_of(c), (std::vector<std::string>{"three", "four"}));
  EXPECT_EQ(c.output(), "one\ntwo\nthree\nfour\n");
}

TEST(Child, AWaitForALineEndsWhenTheProgramExitsWithoutIt) {
  Child c = sh("echo partial; exit 3");
  const auto start = testsupport::Clock::now();
  EXPECT_EQ(c.line_with("never", 120s), std::nullopt);
  EXPECT_LT(testsupport::Clock::now() - start, 60s) << "waited out the deadline after the program had exited";
  EXPECT_EQ(c.wait(), 3);
  EXPECT_EQ(c.output(), "partial\n");
}

TEST(Child, ExitCodesAndSignalsAreReportedAndARunningProgramIsNotWaitedFor) {
  struct Case {
    const char* script;
    int signal;  // sent once it runs, 0: none
    int code;
  };
  const Case cases[] = {{"exit 0", 0, 0}, {"exit 7", 0, 7}, {"echo up; exec sleep 60", SIGTERM, 128 + SIGTERM}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.script);
    Child c = sh(k.script);
    if (k.signal) {
      ASSERT_TRUE(c.line_with("up", 60s));
      EXPECT_EQ(c.wait(10ms), -1);
      c.signal(k.signal);
    }
    EXPECT_EQ(c.wait(60s), k.code);
  }
}

TEST(Child, EnvironmentEntriesReplaceJoinOrRemoveVariables) {
  ::setenv("ARENA_CHILD_TEST_KEPT", "kept", 1);
  ::setenv("ARENA_CHILD_TEST_GONE", "there", 1);
  Child c = sh(R"(echo "$ARENA_CHILD_TEST_KEPT|${ARENA_CHILD_TEST_GONE-unset}|$ARENA_CHILD_TEST_NEW|$HOME")",
               {"ARENA_CHILD_TEST_GONE", "ARENA_CHILD_TEST_NEW=new", "HOME=/nowhere"});
  EXPECT_EQ(c.line_with("|", 60s), "kept|unset|new|/nowhere");
  ::unsetenv("ARENA_CHILD_TEST_KEPT");
  ::unsetenv("ARENA_CHILD_TEST_GONE");
}

TEST(Child, ItsOutputGoesToTheFileTheTestNames) {
  testsupport::TempDir dir("arena-child-test");
  ASSERT_FALSE(dir.path().empty());
  const std::filesystem::path log = dir.path() / "out.log";
  {
    Child c = sh("echo to the file", {}, log);
    EXPECT_EQ(c.wait(60s), 0);
    EXPECT_EQ(c.log(), log);
  }
  std::ifstream in(log);
  std::string line;
  EXPECT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "to the file");
}

TEST(Child, AProgramStillRunningIsKilledAndReapedWithItsOwner) {
  pid_t pid = -1;
  {
    Child c({"/bin/sleep", "60"});
    ASSERT_TRUE(c.started());
    pid = c.pid();
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  // Reaped: no process (not even a zombie) of that number is left.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(Child, AProgramThatDoesNotExistIsNotStarted) {
  Child c({"/nonexistent/arena-program"});
  EXPECT_FALSE(c.started());
  EXPECT_EQ(c.line_with("anything", 100ms), std::nullopt);
}

TEST(TempDir, TheFolderGoesWithItsOwnerUnlessKept) {
  std::filesystem::path gone, kept;
  {
    testsupport::TempDir a("arena-tempdir-test"), b("arena-tempdir-test");
    ASSERT_FALSE(a.path().empty());
    ASSERT_NE(a.path(), b.path());
    std::filesystem::create_directories(a.path() / "sub");
    std::ofstream(a.path() / "sub" / "file") << "x";
    gone = a.path();
    kept = b.path();
    b.keep();
  }
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_TRUE(std::filesystem::exists(kept));
  std::filesystem::remove_all(kept);
}

}  // namespace
