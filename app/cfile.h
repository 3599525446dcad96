// An owned C stream: the control file and other text files read with the
// value readers are C streams.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>

#include "app/inputfile.h"

class CFile {
 public:
  CFile() = default;
  explicit CFile(std::FILE* f) : file_(f) {}
  CFile(const char* path, const char* mode) : file_(std::fopen(path, mode)) {}
  ~CFile() { close(); }
  CFile(CFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  CFile& operator=(CFile&& other) noexcept {
    if (this != &other) {
      close();
      file_ = std::exchange(other.file_, nullptr);
    }
    return *this;
  }
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  operator std::FILE*() const { return file_; }
  std::FILE* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  // Gives up the stream to a caller that closes it.
  std::FILE* release() { return std::exchange(file_, nullptr); }
  // Closes the stream; returns false when fclose failed.
  bool close() {
    if (!file_) return true;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }
  bool open(const char* path, const char* mode) {
    close();
    file_ = std::fopen(path, mode);
    return file_ != nullptr;
  }

 private:
  std::FILE* file_ = nullptr;
};

// Opens a file the run reads (mode "r" or "rb", "rt"): a path that names a
// directory, a FIFO or a device is refused by inputfile::RequireRegularFile
// with code; an empty CFile when the path names nothing or cannot be opened,
// which the caller reports in its own words.
inline CFile OpenInputFile(diagstream& diag, const std::string& path, int code, const char* mode = "r") {
  inputfile::RequireRegularFile(diag, path, code);
  return CFile(path.c_str(), mode);
}

// Next blank-separated token; skips white space including line ends. False at
// the end of the file.
inline bool ReadToken(std::FILE* file, std::string& token) {
  token.clear();
  int ch;
  while ((ch = std::getc(file)) != EOF && std::isspace(ch)) {
  }
  if (ch == EOF) return false;
  do {
    token.push_back(static_cast<char>(ch));
  } while ((ch = std::getc(file)) != EOF && !std::isspace(ch));
  if (ch != EOF) std::ungetc(ch, file);
  return true;
}

// Reads the rest of the current line including its line feed into line;
// false when nothing was left to read. A line of more than
// inputfile::kMaxLineLength characters is taken in pieces of that length plus
// one (LineTooLong tells), so that a file without line ends is never read as
// one line; the reader of a user file refuses such a line.
inline bool ReadLineWithFeed(std::FILE* file, std::string& line) {
  line.clear();
  int ch;
  while (line.size() <= inputfile::kMaxLineLength && (ch = std::getc(file)) != EOF) {
    line.push_back(static_cast<char>(ch));
    if (ch == '\n') break;
  }
  return !line.empty();
}

// True when ReadLineWithFeed stopped inside a line longer than inputfile::kMaxLineLength.
inline bool LineTooLong(const std::string& line) {
  return line.size() > inputfile::kMaxLineLength && line.back() != '\n';
}
