// meters, the callers' check within a row: counts the work done since the
// last call of the caller's Check and calls it again once kCheckWork
// sub-cells' worth has been done. Internal to the library.
//
// A call costs the caller's check, so it is made only every kCheckWork
// units: a unit is a sub-cell measured or added whole, or a cell or level
// that costs about as much. With no check set, Add is one test.
#ifndef METERS_CHECK_H
#define METERS_CHECK_H

#include <cstdint>
#include <utility>

#include "meters.h"

namespace meters {

class CheckCounter {
 public:
  void Set(Check check) {
    check_ = std::move(check);
    work_ = 0;
  }
  // `units` more done; the caller's check (which may throw) when due.
  void Add(std::uint64_t units) {
    if (check_ && (work_ += units) >= kCheckWork) {
      work_ = 0;
      check_();
    }
  }

 private:
  Check check_;
  std::uint64_t work_ = 0;
};

}  // namespace meters

#endif
