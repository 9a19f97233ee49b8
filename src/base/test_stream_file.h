// TestStreamFile: a temporary file for unit tests to point an OutputStream at and read back.
#ifndef TAGSIFT_BASE_TEST_STREAM_FILE_H_
#define TAGSIFT_BASE_TEST_STREAM_FILE_H_

#include <cstdio>
#include <string>

class TestStreamFile {
 public:
  TestStreamFile() : file_(std::tmpfile()) {}
  TestStreamFile(const TestStreamFile&) = delete;
  TestStreamFile& operator=(const TestStreamFile&) = delete;
  ~TestStreamFile() { std::fclose(file_); }

  std::FILE* get() const { return file_; }

  // Everything written so far; later writes still go to the end.
  std::string Contents() const {
    std::string bytes;
    std::rewind(file_);
    char chunk[4096];
    std::size_t read;
    while ((read = std::fread(chunk, 1, sizeof chunk, file_)) != 0) bytes.append(chunk, read);
    std::fseek(file_, 0, SEEK_END);
    return bytes;
  }

 private:
  std::FILE* file_;
};

#endif  // TAGSIFT_BASE_TEST_STREAM_FILE_H_
