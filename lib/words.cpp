// meters, the words of a command line that every front end reads alike:
// threshold words and whole numbers, read as atoi and atof read them.
#include <climits>
#include <cstdlib>

#include "meters.h"

namespace meters {

std::int32_t ToInt(const char *word) {
  long value = std::strtol(word, nullptr, 10);
  return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(value);
}

GridLevel GridLevel::FromWord(const char *word) {
  const bool below = word[0] == '-';
  return {ToInt(word + below), below};
}

CurveLevel CurveLevel::FromWord(const char *word) {
  const bool below = word[0] == '-';
  return {std::strtod(word + below, nullptr), below};
}

}  // namespace meters
