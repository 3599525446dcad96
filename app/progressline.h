// A progress line of the log: a heading and the dots of the work it follows
// ("looking for starting date ... ....."), written as one entry when the
// work is done. The log shows an entry when it ends, so the line reads as
// before; but a FATAL entry of the work, thrown while the line was still
// open, would run on after its heading on the console's line. Gathered here
// instead, an unfinished line is dropped and the FATAL entry stands alone.
#pragma once
#include <sstream>
#include <string>

#include "app/diagstrm.h"

class ProgressLine {
 public:
  explicit ProgressLine(diagstream& diag) : diag_(diag) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  template <class T>
  ProgressLine& operator<<(const T& value) {
    text_ << value;
    return *this;
  }
  void Dot() { text_ << '.'; }
  // Writes the line as one entry; later calls write nothing.
  void End() {
    if (ended_) return;
    ended_ = true;
    diag_ << text_.str() << "[end-entry]";
  }

 private:
  diagstream& diag_;
  std::ostringstream text_;
  bool ended_ = false;
};
