// The preferences store: round trip, each change saved as made, a damaged file, a bad key.
#include "platform/log.h"
#include "platform/prefs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>
#include "tests/support/temp_dir.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {
// Each test owns a fresh folder; the store's file sits in a subfolder that Save makes.
struct PrefsTest : ::testing::Test {
  testsupport::TempDir own{"arena-prefs"};
  fs::path dir = own.path();
  std::string file = (dir / "sub" / "prefs.json").string();
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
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
  // Nothing but the file itself is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(file).parent_path()), fs::directory_iterator{}), 1);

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
  struct Case {
    const char* what;
    const char* text;
  };
  const Case cases[] = {
      {"truncated", "{\"name\": \"gu"},
      {"not an object", "[1, 2]"},
      {"garbage", "\x89PNG\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fs::path(file).parent_path());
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

// A key the store cannot hold is dropped and named in the log; every other key is still read.
TEST_F(PrefsTest, BadKeyCostsOnlyThatKey) {
  struct Case {
    const char* what;
    const char* value;
  };
  const Case cases[] = {
      {"an array", "[\"x\"]"},
      {"an object", "{\"a\": 1}"},
      {"integer out of range", "99999999999"},
      {"a fraction", "2.5"},
      {"null", "null"},
      {"a boolean", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fs::path(file).parent_path());
    write(std::string(R"({"name": "kept", "bad": )") + c.value + R"(, "result_gdpr": 1})");
    LogCapture log;
    set_log_console(false);
    Prefs p;
    p.Open(file);
    set_log_console(true);
    EXPECT_TRUE(log.contains_error("\"bad\"")) << "the dropped key is not named";
    EXPECT_FALSE(p.HasKey("bad"));
    EXPECT_EQ(p.GetString("name"), "kept");
    EXPECT_EQ(p.GetInt("result_gdpr"), 1);
    EXPECT_FALSE(fs::exists(file + ".damaged"));
  }
}

// Every change is on disk when the setter returns: a store opened afterwards (the next run after a
// crash) reads it without any Save. Setting a value to what it already holds writes nothing.
TEST_F(PrefsTest, EachChangeIsSavedWhenMade) {
  struct Case {
    const char* what;
    std::function<void(Prefs&)> change;
    const char* saved;
  };
  const Case cases[] = {
      {"set a text", [](Prefs& p) { p.SetString("name", "new"); }, R"({"name": "new", "test": 1})"},
      {"set an integer", [](Prefs& p) { p.SetInt("result_gdpr", 1); },
       R"({"name": "old", "test": 1, "result_gdpr": 1})"},
      {"delete a key", [](Prefs& p) { p.DeleteKey("test"); }, R"({"name": "old"})"},
      {"delete everything", [](Prefs& p) { p.DeleteAll(); }, R"({})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fs::path(file).parent_path());
    write(R"({"name": "old", "test": 1})");
    Prefs p;
    p.Open(file);
    c.change(p);
    std::ifstream in(file);
    EXPECT_EQ(nlohmann::json::parse(in, nullptr, false), nlohmann::json::parse(c.saved));
  }
  // No change, no write: the file keeps its own text (not the store's layout).
  fs::remove_all(fs::path(file).parent_path());
  write(R"({"name":"old","test":1})");
  Prefs p;
  p.Open(file);
  p.SetString("name", "old");
  p.SetInt("test", 1);
  p.DeleteKey("absent");
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"name":"old","test":1})");
}

// Two games on one machine save the same file at once: every save lands whole (the file always
// reads back as one of them) and none fails for the other's temporary file.
TEST_F(PrefsTest, TwoStoresSavingOneFileAtOnceNeverCollide) {
  fs::create_directories(fs::path(file).parent_path());
  auto saver = [this](int who, int* failures) {
    Prefs p;
    p.Open(file);
    for (int i = 0; i < 200; ++i) {
      p.SetInt("who", who);
      p.SetString("pad", std::string(static_cast<size_t>(200 + who * 50), static_cast<char>('a' + who)));
      if (!p.Save()) ++*failures;
    }
  };
  int failures[2] = {0, 0};
  std::thread a(saver, 0, &failures[0]), b(saver, 1, &failures[1]);
  a.join();
  b.join();
  EXPECT_EQ(failures[0] + failures[1], 0);
  Prefs read;
  read.Open(file);
  const int who = read.GetInt("who", -1);
  ASSERT_TRUE(who == 0 || who == 1);
  EXPECT_EQ(read.GetString("pad"), std::string(static_cast<size_t>(200 + who * 50), static_cast<char>('a' + who)));
  // A damaged file would have been set aside and read as empty (who -1); nothing else is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(file).parent_path()), fs::directory_iterator{}), 1);
}

// A run's presets are read like stored values but never saved: the file after the run holds what
// it held before, plus what the game itself set or deleted (a preset key the game sets is saved
// with the game's value).
TEST_F(PrefsTest, PresetsAreReadButNeverSaved) {
  struct Case {
    const char* what;
    std::function<void(Prefs&)> during_run;  // after the presets test=1 and name="bot7"
    int test_read;                           // "test" as the game reads it afterwards (-1: absent)
    const char* name_read;
    const char* saved;  // the whole file after Save
  };
  const Case cases[] = {
      {"game changes nothing", [](Prefs&) {}, 1, "bot7", R"({"name": "stored", "server": "us"})"},
      {"game sets another key", [](Prefs& p) { p.SetInt("result_gdpr", 1); }, 1, "bot7",
       R"({"name": "stored", "server": "us", "result_gdpr": 1})"},
      {"game sets a preset key", [](Prefs& p) { p.SetInt("test", 0); }, 0, "bot7",
       R"({"name": "stored", "server": "us", "test": 0})"},
      {"game sets a preset key to the preset's value", [](Prefs& p) { p.SetString("name", "bot7"); }, 1, "bot7",
       R"({"name": "bot7", "server": "us"})"},
      {"game deletes a preset key", [](Prefs& p) { p.DeleteKey("name"); }, 1, "", R"({"server": "us"})"},
      {"game deletes everything", [](Prefs& p) { p.DeleteAll(); }, -1, "", R"({})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fs::path(file).parent_path());
    write(R"({"name": "stored", "server": "us"})");
    Prefs p;
    p.Open(file);
    p.PresetInt("test", 1);
    p.PresetString("name", "bot7");
    EXPECT_EQ(p.GetInt("test"), 1);
    EXPECT_EQ(p.GetString("name"), "bot7");
    c.during_run(p);
    EXPECT_EQ(p.GetInt("test", -1), c.test_read);
    EXPECT_EQ(p.HasKey("test"), c.test_read != -1);
    EXPECT_EQ(p.GetString("name"), c.name_read);
    ASSERT_TRUE(p.Save());
    std::ifstream in(file);
    EXPECT_EQ(nlohmann::json::parse(in, nullptr, false), nlohmann::json::parse(c.saved));
  }
}
