#pragma once
// A single-byte locale made for the test, since a machine may have none installed: Latin-1,
// compiled by localedef into a private directory that LOCPATH names.

#include <clocale>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace test_support {

class Latin1Locale {
 public:
  static constexpr const char* name = "en_US.ISO-8859-1";

  Latin1Locale() {
    std::string command = "localedef -i en_US -f ISO-8859-1 '" + (dir_ / name).string() + "'";
    made_ = std::system(command.c_str()) == 0;
    if (made_) ::setenv("LOCPATH", dir_.path().c_str(), 1);
  }
  ~Latin1Locale() {
    std::setlocale(LC_CTYPE, "C");
    ::unsetenv("LOCPATH");
  }
  Latin1Locale(const Latin1Locale&) = delete;
  Latin1Locale& operator=(const Latin1Locale&) = delete;

  // Makes it the LC_CTYPE of the process; false when it could not be made.
  bool use() const { return made_ && std::setlocale(LC_CTYPE, name) != nullptr; }

 private:
  TempDir dir_{"latin1-locale"};
  bool made_ = false;
};

}  // namespace test_support
