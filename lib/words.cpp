// meters, the words of a command line that every front end reads alike:
// threshold words and whole numbers. gridmeter and curvemeter read them as
// atoi and atof do (a numeric prefix is the number: "12abc" is 12) but
// refuse a word in which no number starts at all; the newer front ends take
// only words that are a number from the first character to the last.
#include <cerrno>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "meters.h"

namespace meters {

std::int32_t ToInt(const char *word) {
  long value = std::strtol(word, nullptr, 10);
  return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(value);
}

bool StartsWithNumber(const char *word, bool integer) {
  char *end = nullptr;
  if (integer)
    static_cast<void>(std::strtol(word, &end, 10));
  else
    static_cast<void>(std::strtod(word, &end));
  return end != word;
}

std::optional<double> WholeReal(const char *word) {
  // strtod skips leading blanks; a whole word starts with its number.
  if (*word == '\0' || std::isspace(static_cast<unsigned char>(*word))) return std::nullopt;
  char *end = nullptr;
  const double value = std::strtod(word, &end);
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::int32_t> WholeInt(const char *word) {
  if (*word == '\0' || std::isspace(static_cast<unsigned char>(*word))) return std::nullopt;
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(word, &end, 10);
  if (*end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// The side's "-" comes first and is not a sign: "--5" is "-" and "-5".
GridLevel GridLevel::FromWord(const char *word) {
  const bool below = word[0] == '-';
  return {ToInt(word + below), below};
}

bool GridLevel::HoldsNumber(const char *word) { return StartsWithNumber(word + (word[0] == '-'), true); }

// The newer front ends' words may also choose the side above with a "+": so
// a level below 0 is written "+-21" (at or above -21) as "--21" is at or
// below it; "+21" is "21", as strtod has always read it.
namespace {
bool AboveNegative(const char *word) { return word[0] == '+' && word[1] == '-'; }
}  // namespace

std::optional<GridLevel> GridLevel::FromWholeWord(const char *word) {
  const bool below = word[0] == '-';
  const std::optional<std::int32_t> value = WholeInt(word + (below || AboveNegative(word)));
  if (!value) return std::nullopt;
  return GridLevel{*value, below};
}

CurveLevel CurveLevel::FromWord(const char *word) {
  const bool below = word[0] == '-';
  return {std::strtod(word + below, nullptr), below};
}

bool CurveLevel::HoldsNumber(const char *word) { return StartsWithNumber(word + (word[0] == '-'), false); }

std::optional<CurveLevel> CurveLevel::FromWholeWord(const char *word) {
  const bool below = word[0] == '-';
  const std::optional<double> value = WholeReal(word + (below || AboveNegative(word)));
  if (!value) return std::nullopt;
  return CurveLevel{*value, below};
}

}  // namespace meters
