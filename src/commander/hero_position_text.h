// The hero position text: one short text per commander that carries the position and facing of
// every hero in its container, written into the commander's state stream.
//
// Every number is written with one decimal ("45.7", "-8.2", "5.0") and its last three characters,
// units digit, point and tenths digit u.t, are replaced by one character of a 100-entry pair
// table (n = 10u + t). The table's characters are never digits, '-', '.' or ' ', so a table
// character can never be taken for part of a number. The text is a string of bytes: the
// character for 0.0 is U+0000, so it is never handled as a C string.
#pragma once
#include "platform/types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hero_text {

// The pair-table character for n = 0..99.
char PairChar(int n);
// n for a pair-table character, or -1 for any other character.
int PairIndex(char c);

// v with one decimal, its last three characters replaced by their pair character.
std::string Token(float v);
// token(x) + token(y) + token(a) for each (x, y, a), in order, with no separators.
std::string Encode(const std::vector<plat::Vec3>& heroes);

// Every pair character put back as its three characters u.t ("4F-_9p" -> "45.7-8.299.9").
std::string Expand(std::string_view text);
// The same into `out` (replacing what it held), reusing its storage.
void Expand(std::string_view text, std::string& out);
// The expanded text cut at each number of the form -?digits.digit, the numbers kept in order and
// empty pieces dropped. In a well-formed text the pieces are exactly the numbers.
std::vector<std::string> Split(std::string_view expanded);
// The (x, y, a) of `heroes` heroes, or nullopt when the pieces are not exactly three numbers per
// hero, or a number is not a finite float (more digits than a float holds). Only -?digits.digit
// counts as a number, so "nan", "inf" and "1e999" are damage.
std::optional<std::vector<plat::Vec3>> Decode(const std::vector<std::string>& pieces, size_t heroes);

// What Split and Decode make of an expanded text, read in one pass with no piece copied out (a
// remote commander reads a text of 150 numbers at every stream update): the number of pieces Split
// cuts, and whether every piece is a number Decode reads; `numbers` (replaced) holds those numbers
// in order when they all read, else nothing. Decode(Split(t), h) reads exactly when `readable` and
// `pieces` == 3 * h, and then gives `numbers` three by three.
struct Reading {
  size_t pieces = 0;
  bool readable = true;
};
Reading Read(std::string_view expanded, std::vector<float>& numbers);

}  // namespace hero_text
