/*
 * Turns JSON text into a tree of Data values and reads typed members back out of it. Data::parse
 * lets the library's event parser drive a Builder, which keeps the open containers on a stack and
 * hands each finished one to its parent. A callback that returns false ends the parse, and
 * finish() then turns the recorded state into either the document or one error text. The getters
 * look a member up by key and return its value or a phrase that explains the failure.
 */
#include "platform/data.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <utility>

namespace plat {
namespace {

// Deeper documents are refused: designer data is shallow, and a bounded depth keeps the
// recursive destruction of a Data tree far from the stack limit.
constexpr std::size_t kMaxDepth = 256;

struct Position {
  int line = 1;
  int column = 1;
};

// Line and column (1-based) of the byte at `offset`.
Position position_of(std::string_view text, std::size_t offset) {
  Position p;
  offset = std::min(offset, text.size());
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
  }
  return p;
}

// Offset of the bracket that opens nesting level kMaxDepth + 1 (strings skipped).
std::size_t too_deep_offset(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is consumed whatever it is, so an escaped quote does not
      // end the string and an escaped backslash does not escape the quote after it.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Must agree with the limit in Builder::open: both refuse the 257th container open at once.
      // The text is scanned again because the start events carry no offset.
      if (++depth > kMaxDepth) return i;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return text.size();
}

// The library's message without its "[json.exception...] parse error at line L, column C: " prefix,
// since the position is reported separately.
std::string describe_syntax_error(const std::string& what) {
  const auto column = what.find("column ");
  if (column != std::string::npos) {
    const auto colon = what.find(": ", column);
    if (colon != std::string::npos) return what.substr(colon + 2);
  }
  // Fallback for a message without a column: only the bracketed exception name is cut off, and
  // text without that is kept whole.
  const auto bracket = what.find("] ");
  return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

// Builds a Data tree from the parser's events. Never throws; the first problem stops the parse.
class Builder {
 public:
  using json = nlohmann::json;

  bool null() { return value(Data()); }
  bool boolean(bool v) { return value(Data::boolean(v)); }
  // Integers are stored as doubles too, exact up to 2^53; 9007199254740993 becomes
  // 9007199254740992.
  bool number_integer(json::number_integer_t v) { return value(Data::number(static_cast<double>(v))); }
  bool number_unsigned(json::number_unsigned_t v) { return value(Data::number(static_cast<double>(v))); }
  bool number_float(json::number_float_t v, const json::string_t&) { return value(Data::number(v)); }
  bool string(json::string_t& v) { return value(Data::string(std::move(v))); }
  bool binary(json::binary_t&) { return fail_semantic("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Data::object()); }
  bool key(json::string_t& k) {
    Frame& top = stack_.back();
    // Caught before the value is parsed and while k still holds its text for the message. The
    // add() in value() therefore meets no repeated key.
    if (top.value.find(k)) return fail_semantic("duplicate key \"" + k + "\" at " + path());
    top.key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Data::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    syntax_position_ = position;
    syntax_message_ = describe_syntax_error(ex.what());
    return false;
  }

  DataParse finish(std::string_view text, bool ok) {
    DataParse r;
    // A root alone does not prove success: in "1 x" the value is complete before the strict parser
    // meets the x, so ok must hold as well.
    if (ok && root_) {
      r.data = std::move(root_);
      return r;
    }
    std::size_t offset = 0;
    std::string message;
    // A callback that stops the parse triggers no parse_error, so these two cases are told by
    // their own marks, and what remains is a syntax error.
    if (too_deep_) {
      offset = too_deep_offset(text);
      message = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
    } else if (!semantic_.empty()) {
      // The parser does not report positions for accepted tokens; the path names the place.
      r.error = semantic_;
      return r;
    } else {
      // The parser counts the offending character as read; point at it.
      offset = syntax_position_ > 0 ? syntax_position_ - 1 : 0;
      message = syntax_message_.empty() ? "syntax error" : syntax_message_;
    }
    const Position p = position_of(text, offset);
    r.line = p.line;
    r.column = p.column;
    r.error = "line " + std::to_string(p.line) + ", column " + std::to_string(p.column) + ": " + message;
    return r;
  }

 private:
  struct Frame {
    Data value;
    std::string key;  // for objects: the key the next value belongs to
  };

  bool open(Data container) {
    if (stack_.size() >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(Frame{std::move(container), {}});
    return true;
  }

  bool close() {
    // The container is moved out before its frame is popped, which makes the parent the top frame
    // with its key still waiting. In {"a":[1]} the finished array is thus added to the object
    // under "a".
    Data done = std::move(stack_.back().value);
    stack_.pop_back();
    return value(std::move(done));
  }

  bool value(Data v) {
    // With no container open, this value is the whole document.
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.value.is_array()) return top.value.push(std::move(v));
    return top.value.add(std::move(top.key), std::move(v));
  }

  bool fail_semantic(std::string message) {
    semantic_ = std::move(message);
    return false;
  }

  // JSON-pointer-like path of the innermost open container: "/herogame_data/3".
  std::string path() const {
    std::string p;
    // Starts at 1 because the root has no name of its own. An open child is not yet in its parent,
    // so an array's size is the child's index: in {"list":[{},{"hp":1,"hp":2}]} the second hp is
    // reported at /list/1.
    for (std::size_t i = 1; i < stack_.size(); ++i) {
      const Frame& parent = stack_[i - 1];
      p += '/';
      p += parent.value.is_array() ? std::to_string(parent.value.size()) : parent.key;
    }
    return p.empty() ? "/" : p;
  }

  std::vector<Frame> stack_;
  std::optional<Data> root_;
  bool too_deep_ = false;
  std::string semantic_;
  std::size_t syntax_position_ = 0;
  std::string syntax_message_;
};

}  // namespace

DataParse Data::parse(std::string_view text) {
  Builder b;
  // Strict mode makes anything but whitespace after the value an error.
  const bool ok = nlohmann::json::sax_parse(text, &b, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  return b.finish(text, ok);
}

std::optional<bool> Data::as_bool() const {
  if (kind_ != Kind::boolean) return std::nullopt;
  return bool_;
}

std::optional<double> Data::as_number() const {
  if (kind_ != Kind::number) return std::nullopt;
  return number_;
}

std::optional<std::int64_t> Data::as_integer() const {
  if (kind_ != Kind::number || !std::isfinite(number_) || std::trunc(number_) != number_) return std::nullopt;
  // 2^63 is exact as a double; every double below it and at or above -2^63 converts safely.
  if (number_ < -9223372036854775808.0 || number_ >= 9223372036854775808.0) return std::nullopt;
  // -2^63 gets here but 2^63 does not, as the type ends at 2^63 - 1; casting a double outside the
  // range would be undefined behaviour.
  return static_cast<std::int64_t>(number_);
}

const std::string* Data::as_string() const { return kind_ == Kind::string ? &string_ : nullptr; }

// These spans view the vectors directly, so a later push or add on this value can leave them
// dangling.
std::span<const Data> Data::items() const { return items_; }
std::span<const Data::Member> Data::members() const { return members_; }

std::size_t Data::size() const {
  if (kind_ == Kind::array) return items_.size();
  if (kind_ == Kind::object) return members_.size();
  return 0;
}

const Data* Data::find(std::string_view key) const {
  // Needs no test of the kind, since add() fills members_ for objects only. The search is linear,
  // and the pointer it returns lasts until the member list grows or the document goes.
  for (const Member& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}

std::string Data::mismatch(Kind wanted) const {
  return "is " + std::string(kind_name(kind_)) + ", expected " + std::string(kind_name(wanted));
}

namespace {
template <class T>
DataGet<T> missing_or_wrong(const Data* v, Data::Kind wanted) {
  DataGet<T> g;
  // A null v means the key was not found; otherwise the member exists but has another kind. The
  // value stays empty in both cases.
  g.error = v ? v->mismatch(wanted) : "is missing";
  return g;
}
}  // namespace

DataGet<bool> Data::get_bool(std::string_view key) const {
  const Data* v = find(key);
  if (v && v->is_bool()) return {v->bool_, {}};
  return missing_or_wrong<bool>(v, Kind::boolean);
}

DataGet<double> Data::get_number(std::string_view key) const {
  const Data* v = find(key);
  if (v && v->is_number()) return {v->number_, {}};
  return missing_or_wrong<double>(v, Kind::number);
}

DataGet<std::int64_t> Data::get_integer(std::string_view key) const {
  const Data* v = find(key);
  if (!v || !v->is_number()) return missing_or_wrong<std::int64_t>(v, Kind::number);
  if (auto i = v->as_integer()) return {*i, {}};
  // Reached by numbers with a fraction, such as 2.5, and also by whole ones outside the 64-bit
  // range.
  return {std::nullopt, "is " + format_number(v->number_) + ", expected a whole number"};
}

DataGet<std::string> Data::get_string(std::string_view key) const {
  const Data* v = find(key);
  if (v && v->is_string()) return {v->string_, {}};
  return missing_or_wrong<std::string>(v, Kind::string);
}

DataGet<const Data*> Data::get_array(std::string_view key) const {
  const Data* v = find(key);
  if (v && v->is_array()) return {v, {}};
  return missing_or_wrong<const Data*>(v, Kind::array);
}

DataGet<const Data*> Data::get_object(std::string_view key) const {
  const Data* v = find(key);
  if (v && v->is_object()) return {v, {}};
  return missing_or_wrong<const Data*>(v, Kind::object);
}

Data Data::boolean(bool v) {
  Data d;
  d.kind_ = Kind::boolean;
  d.bool_ = v;
  return d;
}

Data Data::number(double v) {
  Data d;
  d.kind_ = Kind::number;
  d.number_ = v;
  return d;
}

Data Data::string(std::string v) {
  Data d;
  d.kind_ = Kind::string;
  d.string_ = std::move(v);
  return d;
}

Data Data::array() { return array(std::vector<Data>{}); }

Data Data::array(std::vector<Data> items) {
  Data d;
  d.kind_ = Kind::array;
  d.items_ = std::move(items);
  return d;
}

Data Data::object() {
  Data d;
  d.kind_ = Kind::object;
  return d;
}

bool Data::push(Data v) {
  if (kind_ != Kind::array) return false;
  items_.push_back(std::move(v));
  return true;
}

bool Data::add(std::string key, Data v) {
  // Both arguments are taken by value, so on refusal whatever the caller moved in is lost, though
  // this object is unchanged.
  if (kind_ != Kind::object || find(key)) return false;
  members_.push_back(Member{std::move(key), std::move(v)});
  return true;
}

std::string_view kind_name(Data::Kind kind) {
  switch (kind) {
    case Data::Kind::null: return "null";
    case Data::Kind::boolean: return "a boolean";
    case Data::Kind::number: return "a number";
    case Data::Kind::string: return "a string";
    case Data::Kind::array: return "an array";
    case Data::Kind::object: return "an object";
  }
  return "unknown";
}

std::string format_number(double v) {
  char buf[32];
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // the buffer suffices. No terminator is written; r.ptr marks the end.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string line_of(std::string_view text, std::string_view quoted) {
  const size_t at = text.find(quoted);
  if (at == std::string_view::npos) return "";
  size_t line = 1;
  for (size_t i = 0; i < at; ++i) line += text[i] == '\n';
  return "line " + std::to_string(line) + ": ";
}

}  // namespace plat
