// The read-only JSON document: typed reads with reasons, syntax errors with their position,
// and the refusals that protect designer data (duplicate keys, runaway nesting).
#include "platform/data.h"

#include <gtest/gtest.h>

#include <string>

using plat::Data;

// The get_ calls look a member up by key and return either a value or a reason worded to follow
// the field's name, as in "ston" and "is missing".
TEST(Data, ReadsKindsInDocumentOrderWithReasonsForWrongReads) {
  const auto p = Data::parse(R"({"z": 1, "a": [true, null, "s"], "n": 2.5, "i": 3e2, "o": {}})");
  ASSERT_TRUE(p.data) << p.error;
  const Data& d = *p.data;

  ASSERT_EQ(d.members().size(), 5u);
  EXPECT_EQ(d.members()[0].key, "z");  // document order, not sorted
  EXPECT_EQ(d.members()[1].key, "a");
  const auto items = d.find("a")->items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].as_bool(), true);
  EXPECT_TRUE(items[1].is_null());
  EXPECT_EQ(*items[2].as_string(), "s");

  // Being whole is judged by value, not spelling: 3e2 reads as the integer 300, while 2.5 is
  // refused and not rounded.
  EXPECT_EQ(d.get_integer("i").value, 300);
  EXPECT_EQ(d.get_number("n").value, 2.5);
  EXPECT_EQ(d.get_integer("n").error, "is 2.5, expected a whole number");
  EXPECT_EQ(d.get_number("a").error, "is an array, expected a number");
  EXPECT_EQ(d.get_string("missing").error, "is missing");
  EXPECT_EQ(d.get_array("o").error, "is an object, expected an array");
  EXPECT_TRUE(d.get_object("o"));
  EXPECT_EQ(d.find("z")->as_string(), nullptr);
  EXPECT_EQ(items[0].find("z"), nullptr);  // not an object
  // 1e300 is whole but far beyond any integer type, and -0.5 must not be cut to 0.
  EXPECT_FALSE(Data::number(1e300).as_integer());
  EXPECT_FALSE(Data::number(-0.5).as_integer());
}

TEST(Data, SyntaxErrorsNameLineAndColumnOfTheOffendingCharacter) {
  struct Case {
    const char* text;
    int line, column;
    const char* says;
  } cases[] = {
      {"{\n  \"a\": 1,\n  \"b\": x\n}", 3, 8, "invalid literal"},
      {"[1, 2,]", 1, 7, "unexpected ']'"},
      {"{\"a\" 1}", 1, 6, "expected ':'"},
      {"{} x", 1, 4, "expected end of input"},
      {"", 1, 1, "unexpected end of input"},
      {"{\"a\": 1} // note", 1, 10, "invalid literal"},  // no comments in data files
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = Data::parse(c.text);
    EXPECT_FALSE(p.data);
    EXPECT_EQ(p.line, c.line);
    EXPECT_EQ(p.column, c.column);
    const std::string prefix = "line " + std::to_string(c.line) + ", column " + std::to_string(c.column) + ": ";
    EXPECT_EQ(p.error.rfind(prefix, 0), 0u) << p.error;
    EXPECT_NE(p.error.find(c.says), std::string::npos) << p.error;
  }
}

// The path gives the enclosing object, with array positions from 0, so /list/1 is the second
// element. The "hp" in the first element is no clash, since keys are compared within one object.
TEST(Data, DuplicateKeyIsAnErrorNamingKeyAndPlace) {
  const auto p = Data::parse(R"({"list": [{"hp": 1}, {"hp": 2, "atk": 3, "hp": 4}]})");
  EXPECT_FALSE(p.data);
  EXPECT_EQ(p.error, R"(duplicate key "hp" at /list/1)");
}

// The limit is inclusive: 256 levels parse, and the 257th bracket, at column 257, is refused at
// once. The parser therefore never descends through the remaining brackets, however many follow.
TEST(Data, NestingIsBoundedWithoutCrashing) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(Data::parse(nested(256)).data);
  const auto p = Data::parse(nested(100000));
  EXPECT_FALSE(p.data);
  EXPECT_EQ(p.error, "line 1, column 257: nesting deeper than 256 levels");
}
