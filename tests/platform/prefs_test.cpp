// The preferences store: round trip, atomic save, a damaged file.
#include "platform/log.h"
#include "platform/prefs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace plat;
namespace fs = std::filesystem;

namespace {
struct PrefsTest : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("arena_prefs_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::string file = (dir / "sub" / "prefs.json").string();
  void SetUp() override { fs::remove_all(dir); }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string& text) {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << text;
  }
};
}  // namespace

TEST_F(PrefsTest, RoundTripIntegersAndTexts) {
  Prefs a;
  a.Open(file);  // missing: an empty store, no error
  EXPECT_EQ(a.GetInt("result_gdpr"), 0);
  EXPECT_EQ(a.GetString("server", "eu"), "eu");
  a.SetInt("result_gdpr", 1);
  a.SetString("name", "gust123 \"quoted\" ü");
  a.SetInt("test", -7);
  ASSERT_TRUE(a.Save());
  EXPECT_FALSE(fs::exists(file + ".tmp"));

  Prefs b;
  b.Open(file);
  EXPECT_EQ(b.GetInt("result_gdpr"), 1);
  EXPECT_EQ(b.GetString("name"), "gust123 \"quoted\" ü");
  EXPECT_EQ(b.GetInt("test"), -7);
  EXPECT_EQ(b.GetInt("name", 5), 5);  // a text read as an integer gives the fallback
  b.DeleteKey("test");
  EXPECT_FALSE(b.HasKey("test"));
}

TEST_F(PrefsTest, DamagedFilesAreKeptAsideAndReplacedByDefaults) {
  struct Case { const char* what; const char* text; };
  const Case cases[] = {
      {"truncated", "{\"name\": \"gu"},
      {"not an object", "[1, 2]"},
      {"wrong value type", "{\"name\": [\"x\"]}"},
      {"integer out of range", "{\"test\": 99999999999}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    write(c.text);
    LogCapture log;
    set_log_console(false);
    Prefs p;
    p.Open(file);
    set_log_console(true);
    EXPECT_TRUE(log.contains_error("damaged"));
    EXPECT_FALSE(p.HasKey("name"));
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(fs::exists(file + ".damaged"));
    std::ifstream kept(file + ".damaged");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.text);
    p.SetString("name", "fresh");
    ASSERT_TRUE(p.Save());
    Prefs again;
    again.Open(file);
    EXPECT_EQ(again.GetString("name"), "fresh");
  }
}
