// What a run of a program gives: its exit status and all it wrote on
// standard output and standard error, exactly.
#ifndef TESTS_OUTCOME_H
#define TESTS_OUTCOME_H

#include <ostream>
#include <string>

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  double seconds = 0;   // CPU time, user and system (child processes only)
  long peak_kb = 0;     // peak resident memory (child processes only)

  bool operator==(const Outcome &o) const { return status == o.status && out == o.out && err == o.err; }
  bool operator!=(const Outcome &o) const { return !(*this == o); }
};

inline std::ostream &operator<<(std::ostream &os, const Outcome &o) {
  return os << "{status " << o.status << ", out \"" << o.out << "\", err \"" << o.err << "\"}";
}

#endif
