// TestRegistryFile: a class registry file of a test's own, in a fresh folder, that
// TAGSIFT_COM_REGISTRY names while the holder lives. The substitute reads it at the first lookup
// after a CoInitialize that found COM uninitialised.
#ifndef TAGSIFT_PLATFORM_POSIX_TESTDATA_TEST_REGISTRY_FILE_H_
#define TAGSIFT_PLATFORM_POSIX_TESTDATA_TEST_REGISTRY_FILE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

class TestRegistryFile {
 public:
  TestRegistryFile() {
    char folder[] = "/tmp/tagsift-registry-XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/com_registry";
    setenv("TAGSIFT_COM_REGISTRY", path_.c_str(), 1);
  }
  TestRegistryFile(const TestRegistryFile&) = delete;
  TestRegistryFile& operator=(const TestRegistryFile&) = delete;
  ~TestRegistryFile() {
    unsetenv("TAGSIFT_COM_REGISTRY");
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }

  // The folder holds nothing but the file: a path in it names a file that does not exist.
  const std::string& folder() const { return folder_; }
  const std::string& path() const { return path_; }

  // Replaces the file's text, or adds to it.
  void Write(const std::string& text) const { std::ofstream(path_) << text; }
  void Append(const std::string& text) const { std::ofstream(path_, std::ios::app) << text; }

 private:
  std::string folder_;
  std::string path_;
};

#endif  // TAGSIFT_PLATFORM_POSIX_TESTDATA_TEST_REGISTRY_FILE_H_
