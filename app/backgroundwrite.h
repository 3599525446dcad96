// Text files of a time step written by a thread of their own while the step
// goes on. Writing a grid is mostly the kernel's copy into the page cache, on
// one thread whatever the team: on many threads it took more of the step
// than formatting the values. So in a step the caller opens the file (a
// name that cannot be created ends the run where it is named), formats its
// text on the threads, checks its values and hands the text over; the
// writer thread writes, closes and renames, in the order the files were
// handed over. The step ends only when its files are written (Step::Finish),
// so that every file of a step is whole and under its name when the step is
// over, as when written in place; a failure of the writer ends the run there,
// with the FATAL entry the write in place would have made. Outside a step
// everything is written at once on the calling thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/cfile.h"

class diagstream;

namespace backgroundwrite {

// One piece of a text (a grid row, say) in a buffer of its own, of which the
// first `length` characters are written. Buffers come back to TakeText once
// written, so that a step's files reuse the memory of the step before.
struct Piece {
  std::vector<char> chars;
  std::size_t length = 0;
  int nonFinite = 0;  // the formatter's mark: the first column whose value is not finite, or 0
};
using Text = std::vector<Piece>;

// A text of `pieces` pieces, of more than one with the buffers of a text
// already written where there is one.
Text TakeText(std::size_t pieces);

// Writes in the background for its scope (the time loop's thread opens one per step).
class Step {
 public:
  Step();
  // Waits for the step's files; a failure here is dropped, as the step is
  // being left by an exception of its own.
  ~Step();
  // Waits for the step's files and ends the background writing of the step:
  // the first failure is written to its diagnostics stream and its code thrown.
  void Finish();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

 private:
  bool open_ = true;
};

// A file opened for writing, its pieces handed over in order.
class File {
 public:
  // path: the name it was opened under, for messages; diag gets the FATAL entry of a failure.
  File(CFile file, std::string path, diagstream& diag, std::size_t streamBuffer = 0);
  // Writes text after what was handed over before (in a step: in the background).
  void Write(Text text);
  // Flushes and closes the file after its pieces ("error closing" is code 27).
  void Close();
  // Waits for the pieces handed over, closes the file and removes it: a value that cannot be written.
  void Remove();
  ~File();  // a file neither closed nor removed (its writer threw) is closed after its pieces
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// Waits until no file handed over is written, closed or renamed under this
// name (the name as it was handed over): every open for writing calls it, so
// that a file written again in the step, or its temporary, is opened only
// once the writes and renames of it handed over before are done.
void WaitFor(const std::string& path);

// Renames from onto to: in a step after the writes of either name handed
// over in it, in the background; else now. A failure is "error renaming",
// code 18.
void Rename(const std::string& from, const std::string& to, diagstream& diag);

}  // namespace backgroundwrite
