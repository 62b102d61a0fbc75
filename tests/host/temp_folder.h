// A folder of its own for a test, made with mkdtemp and removed with everything in it when
// the object goes; links inside it are removed, never followed.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class TempFolder {
 public:
  // A new folder in parent (/tmp unless given); made() tells whether it could be made.
  explicit TempFolder(const std::string& parent = "/tmp") {
    std::string pattern = parent + "/osc_test_XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
  }
  ~TempFolder() { remove(); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The path of an entry in the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Removes the folder now; false when something in it could not be removed.
  bool remove() {
    if (path_.empty()) return true;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    path_.clear();
    return !error;
  }

 private:
  std::string path_;
};
