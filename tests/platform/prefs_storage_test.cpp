// The preferences store over a storage backend other than a file (the browser's localStorage
// is one): what it reads, what it writes, a damaged text, a failed write.
#include "platform/prefs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include "tests/support/temp_dir.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {
// A storage that keeps its text in a shared record, so the test sees what the store did to it.
struct Record {
  // nullopt means nothing is stored, which the cases below keep apart from a text that is present
  // but damaged.
  std::optional<std::string> text;
  int set_asides = 0;
  bool refuse_writes = false;
  std::string name;
};
class MemoryStorage final : public PrefsStorage {
 public:
  // The store owns this object, but the record is shared, so the test can still read and change it
  // while the store is open and after it is gone.
  explicit MemoryStorage(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  std::optional<std::string> Read() override { return r_->text; }
  bool Write(const std::string& text, std::string* error) override {
    // A refused write returns before touching the text, so the earlier contents survive.
    if (r_->refuse_writes) {
      *error = "quota exceeded";
      return false;
    }
    r_->text = text;
    return true;
  }
  // Only counts the call and empties the record; the damaged text itself is not kept, as no test
  // here reads it.
  std::string SetAside() override {
    ++r_->set_asides;
    r_->text.reset();
    return "kept aside";
  }

 private:
  std::shared_ptr<Record> r_;
};

struct PrefsStorageTest : ::testing::Test {
  std::shared_ptr<Record> record = std::make_shared<Record>();
  testsupport::TempDir own{"arena-prefs-storage"};
  fs::path dir = own.path();
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  // The maker belongs to the class, not to one store, so it would stay installed for later tests,
  // along with its captured pointer to this fixture.
  void TearDown() override { Prefs::SetStorageMaker(nullptr); }
  // The text goes into the record before Open, which reads it. The storage is handed over
  // directly, so no maker is needed.
  Prefs open(std::optional<std::string> text) {
    record->text = std::move(text);
    Prefs p;
    p.Open("memory", std::make_unique<MemoryStorage>(record));
    return p;
  }
};
}  // namespace

TEST_F(PrefsStorageTest, SwappedInStorageTakesTheFileNameAndNoFileIsWritten) {
  Prefs::SetStorageMaker([this](const std::string& name) {
    record->name = name;
    return std::make_unique<MemoryStorage>(record);
  });
  record->text = R"({"server":"us","result_gdpr":1})";
  const std::string file = (dir / "arena" / "prefs.json").string();
  Prefs p;
  p.Open(file);
  EXPECT_EQ(record->name, file);
  EXPECT_EQ(p.GetString("server"), "us");
  EXPECT_EQ(p.GetInt("result_gdpr"), 1);
  p.SetInt("test", 1);
  ASSERT_TRUE(p.Save());
  // Looks for the folder, not just the file, so a save that only created the folder would be
  // caught too.
  EXPECT_FALSE(fs::exists(dir / "arena")) << "the swapped-in storage holds the store, not a file";
  // With exceptions off, a missing or broken text parses to a discarded value and fails the
  // comparison below instead of throwing. Comparing documents ignores key order and spacing.
  const auto doc = nlohmann::json::parse(record->text.value_or(""), nullptr, false);
  EXPECT_EQ(doc, nlohmann::json::parse(R"({"server":"us","result_gdpr":1,"test":1})"));
}

TEST_F(PrefsStorageTest, StoredTextIsReadOrSetAside) {
  struct Case {
    const char* what;
    std::optional<std::string> text;
    int set_asides;
    int gdpr;
  };
  // Text that is not a JSON object is set aside whole, count 1. The 1.5 sits in a valid object, so
  // nothing is set aside and the integer merely reads as its default 0.
  const Case cases[] = {
      {"nothing stored yet", std::nullopt, 0, 0},
      {"a valid store", R"({"result_gdpr":1})", 0, 1},
      {"not JSON (a half-written value)", R"({"result_gdpr":1)", 1, 0},
      {"not an object", "[1,2]", 1, 0},
      {"a value of another type: that key only is dropped", R"({"result_gdpr":1.5})", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new record for each case starts the set-aside count at 0 again.
    record = std::make_shared<Record>();
    Prefs p = open(c.text);
    EXPECT_EQ(record->set_asides, c.set_asides);
    EXPECT_EQ(p.GetInt("result_gdpr"), c.gdpr);
    // Whatever was there, the next save leaves a store that reads back.
    p.SetString("name", "gust123");
    ASSERT_TRUE(p.Save());
    // The argument is a copy, so open can put it back into the same record; the second store sees
    // just what the first one saved.
    Prefs again = open(record->text);
    EXPECT_EQ(again.GetString("name"), "gust123");
    EXPECT_EQ(again.GetInt("result_gdpr"), c.gdpr);
  }
}

TEST_F(PrefsStorageTest, RefusedWriteIsReportedAndKeepsTheValues) {
  Prefs p = open(R"({"name":"old"})");
  // Refusal starts before the setter because a setter already tries to save. The explicit Save
  // below must fail as well, not report success because an attempt was made.
  record->refuse_writes = true;
  p.SetString("name", "new");
  EXPECT_FALSE(p.Save());
  EXPECT_EQ(p.GetString("name"), "new");
  EXPECT_EQ(record->text, R"({"name":"old"})");
  // Once writes work again, this Save has the pending name to write, and the preset must not go
  // along with it.
  p.PresetInt("test", 1);
  record->refuse_writes = false;
  ASSERT_TRUE(p.Save());
  EXPECT_EQ(open(record->text).HasKey("test"), false) << "a preset is never written";
}
