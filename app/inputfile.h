// Checks of the files a user gives as inputs, shared by every reader of them
// (grids, stacks, station and regression files, the control file, tables).
//
// A reader opens only a regular file: a FIFO would block it for ever, a
// device such as /dev/zero would feed it without end, and a directory opens
// like a file that cannot be read, which the reader would report as a short
// file or an unknown format. And a reader takes a line of at most
// kMaxLineLength characters, so that a file without line ends (a binary file
// given by mistake) is refused instead of read as one line of gigabytes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <iosfwd>
#include <string>

class diagstream;

namespace inputfile {

// The longest line (without its line feed) the line readers of user files take.
inline constexpr std::size_t kMaxLineLength = std::size_t{1} << 20;

enum class PathKind { Regular, Missing, Directory, Fifo, Device, Socket, Other };

// What a path names (links followed).
PathKind KindOf(const std::string& path);

// Refuses a path that names something other than a regular file: logs
// "FATAL: error opening <path>: it is a directory, not a file" (or "a FIFO
// (named pipe)", "a device", "a socket", "not a regular file") and throws
// code. Returns true for a regular file and false, logging nothing, for a
// path that names nothing: the reader then reports the missing file in its
// own words.
bool RequireRegularFile(diagstream& diag, const std::string& path, int code);

// The line ends of user files: a line feed, a carriage return with a line
// feed (Windows tools), or a carriage return alone (old Mac tools, some data
// loggers). c is a byte of the file, next the one after it (EOF for none);
// LineEndLength is the number of bytes of the line end starting at c.
inline bool IsLineEnd(int c) { return c == '\n' || c == '\r'; }
inline std::size_t LineEndLength(int c, int next) { return c == '\r' && next == '\n' ? 2 : 1; }

// Reads the next line into line, without its line end (any of the three);
// ended tells whether a line end ended it (false for the last line of a file
// without one, and for a line cut after kMaxLineLength + 1 bytes: a file
// without line ends, which the reader refuses). False when nothing was left.
bool ReadLine(std::FILE* file, std::string& line, bool& ended);
bool ReadLine(std::istream& stream, std::string& line, bool& ended);

// The FATAL text of a line longer than kMaxLineLength: "error reading <path>,
// line <n>: the line is longer than 1048576 characters (a file without line
// ends?)".
std::string LineTooLongText(const std::string& path, long lineNumber);

}  // namespace inputfile
