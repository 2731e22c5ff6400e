// A scratch folder for a test, removed with everything in it when the test is done.
#ifndef PLIA_TESTS_TEMP_DIR_H
#define PLIA_TESTS_TEMP_DIR_H

#include <unistd.h>

#include <filesystem>
#include <string>

class TempDir {
 public:
  TempDir()
      : path_(std::filesystem::temp_directory_path() /
              ("plia_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

#endif  // PLIA_TESTS_TEMP_DIR_H
