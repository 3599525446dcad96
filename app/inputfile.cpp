#include "app/inputfile.h"

#include <system_error>
#include <filesystem>

#include "app/diagstrm.h"

namespace inputfile {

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
