// A read-only JSON document for designer data (catalogue, template values, rules).
//
// Game code reads data files through this type only; it never sees the JSON library.
// Parsing never throws: a malformed text yields an error with its line and column.
//
//   DataParse p = Data::parse(text);
//   if (!p.data) { log(p.error); return; }        // "line 3, column 14: syntax error ..."
//   DataGet<double> hp = p.data->get_number("hp");
//   if (!hp.value) log("hp " + hp.error);          // "hp is missing", "hp is a string, expected a number"
//
// Objects keep their members in document order; a key that appears twice in one object is a
// parse error, so a copy-pasted field never silently overrides another.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class Data;
struct DataParse;

// The outcome of reading one member of an object: the value, or why there is none.
// `error` reads as the continuation of the member's name: "is missing", "is a string, expected a number".
template <class T>
struct DataGet {
  std::optional<T> value;
  std::string error;
  explicit operator bool() const { return value.has_value(); }
};

class Data {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  struct Member;

  Data() = default;  // null

  // Parses a whole JSON text (RFC 8259, no comments, nothing after the value).
  [[nodiscard]] static DataParse parse(std::string_view text);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_bool() const { return kind_ == Kind::boolean; }
  bool is_number() const { return kind_ == Kind::number; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_object() const { return kind_ == Kind::object; }

  // Typed views of this value; empty when it is of another kind.
  std::optional<bool> as_bool() const;
  std::optional<double> as_number() const;
  // A number with no fractional part inside the 64-bit range; 3.0 and 3e2 count, 2.5 does not.
  std::optional<std::int64_t> as_integer() const;
  const std::string* as_string() const;

  // Elements of an array, members of an object (in document order); empty for other kinds.
  std::span<const Data> items() const;
  std::span<const Member> members() const;
  // Number of elements or members; 0 for other kinds.
  std::size_t size() const;

  // The member with this key; nullptr when absent or when this is not an object.
  const Data* find(std::string_view key) const;

  // Members read with a reason on failure (see DataGet). get_object and get_array point into this document.
  DataGet<bool> get_bool(std::string_view key) const;
  DataGet<double> get_number(std::string_view key) const;
  DataGet<std::int64_t> get_integer(std::string_view key) const;
  DataGet<std::string> get_string(std::string_view key) const;
  DataGet<const Data*> get_array(std::string_view key) const;
  DataGet<const Data*> get_object(std::string_view key) const;

  // Why this value is not of the wanted kind: "is a string, expected a number".
  std::string mismatch(Kind wanted) const;

  // Builders, used by the parser and by tests that assemble documents in code.
  static Data boolean(bool v);
  static Data number(double v);
  static Data string(std::string v);
  static Data array();
  static Data array(std::vector<Data> items);
  static Data object();
  // Appends to an array, or adds a member to an object; false (and no change) for other kinds
  // or for a key the object already holds.
  bool push(Data v);
  bool add(std::string key, Data v);

 private:
  Kind kind_ = Kind::null;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<Data> items_;
  std::vector<Member> members_;
};

struct Data::Member {
  std::string key;
  Data value;
};

// Result of Data::parse: the document, or an error whose text names line and column (1-based) of
// the character where parsing stopped: the offending character, or the last one of an offending
// token ("line 3, column 21: syntax error while parsing array - unexpected string literal; ...").
// Duplicate keys are reported with their path instead ("duplicate key \"hp\" at /list/1"), line 0.
struct DataParse {
  std::optional<Data> data;
  std::string error;
  int line = 0;
  int column = 0;
};

// "null", "a boolean", "a number", "a string", "an array", "an object".
std::string_view kind_name(Data::Kind kind);

// "line N: " for the first line of `text` that holds `quoted` (a value as written, quotes and all),
// to point a reader of an error at it; "" when the text holds it nowhere.
std::string line_of(std::string_view text, std::string_view quoted);

// Shortest decimal text that reads back as the same double: 250, 2.5, 0.1, 1e+20.
std::string format_number(double v);

}  // namespace plat
