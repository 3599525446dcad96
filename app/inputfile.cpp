#include "app/inputfile.h"

#include <system_error>
#include <filesystem>
#include <istream>

#include "app/diagstrm.h"

namespace inputfile {

namespace {

// The line reader over a byte source: get() takes the next byte, peek() shows
// it without taking it (both EOF at the end).
template <class Get, class Peek>
bool ReadLineFrom(Get&& get, Peek&& peek, std::string& line, bool& ended) {
  line.clear();
  ended = false;
  int c = 0;
  while (line.size() <= kMaxLineLength && (c = get()) != EOF) {
    if (IsLineEnd(c)) {
      // Only a carriage return looks at the byte after it.
      if (c == '\r' && LineEndLength(c, peek()) == 2) get();
      ended = true;
      return true;
    }
    line.push_back(static_cast<char>(c));
  }
  return !line.empty();
}

}  // namespace

bool ReadLine(std::FILE* file, std::string& line, bool& ended) {
  return ReadLineFrom([&] { return std::getc(file); },
                      [&] {
                        const int c = std::getc(file);
                        if (c != EOF) std::ungetc(c, file);
                        return c;
                      },
                      line, ended);
}

bool ReadLine(std::istream& stream, std::string& line, bool& ended) {
  // get and peek give a byte as an unsigned char, or EOF (the eof of char_traits<char>).
  return ReadLineFrom([&] { return stream.get(); }, [&] { return stream.peek(); }, line, ended);
}

PathKind KindOf(const std::string& path) {
  std::error_code ec;
  const auto type = std::filesystem::status(path, ec).type();
  switch (type) {
    case std::filesystem::file_type::regular:
      return PathKind::Regular;
    case std::filesystem::file_type::not_found:
      return PathKind::Missing;
    case std::filesystem::file_type::directory:
      return PathKind::Directory;
    case std::filesystem::file_type::fifo:
      return PathKind::Fifo;
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character:
      return PathKind::Device;
    case std::filesystem::file_type::socket:
      return PathKind::Socket;
    default:
      // A path that cannot be examined (a directory on the way without search
      // permission) is left to the reader's open, which reports it.
      return ec ? PathKind::Missing : PathKind::Other;
  }
}

bool RequireRegularFile(diagstream& diag, const std::string& path, int code) {
  const char* what = nullptr;
  switch (KindOf(path)) {
    case PathKind::Regular:
      return true;
    case PathKind::Missing:
      return false;
    case PathKind::Directory:
      what = "it is a directory, not a file";
      break;
    case PathKind::Fifo:
      what = "it is a FIFO (named pipe), not a regular file";
      break;
    case PathKind::Device:
      what = "it is a device, not a regular file";
      break;
    case PathKind::Socket:
      what = "it is a socket, not a regular file";
      break;
    case PathKind::Other:
      what = "it is not a regular file";
      break;
  }
  diag << "FATAL: error opening " << path << ": " << what << "[end-entry]";
  throw code;
}

std::string LineTooLongText(const std::string& path, long lineNumber) {
  return "error reading " + path + ", line " + std::to_string(lineNumber) + ": the line is longer than " +
         std::to_string(kMaxLineLength) + " characters (a file without line ends?)";
}

}  // namespace inputfile
