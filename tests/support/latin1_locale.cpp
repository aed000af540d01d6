#include "support/latin1_locale.h"

#include <stdlib.h>

#include <bit>
#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "support/tmux_session.h"

namespace qb::test {

Latin1Locale::Latin1Locale() {
  namespace fs = std::filesystem;
  for (const char* needed : {"/usr/share/i18n/locales/en_US", "/usr/share/i18n/charmaps"}) {
    if (!fs::exists(needed)) {
      whyNot_ = std::string("no ") + needed + " to build a Latin-1 locale from";
      return;
    }
  }
  if (!fs::exists("/usr/share/i18n/charmaps/ISO-8859-1.gz") &&
      !fs::exists("/usr/share/i18n/charmaps/ISO-8859-1")) {
    whyNot_ = "no ISO-8859-1 charmap to build a Latin-1 locale from";
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "qb-locale-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    whyNot_ = "no temporary folder for the locale";
    return;
  }
  path_ = pattern;
  int status = 0;
  // In the byte order of the C library that loads it, which on a
  // big-endian target run under an emulator is not the host localedef's.
  std::vector<std::string> command = {"localedef", "-i", "en_US", "-f", "ISO-8859-1"};
  if constexpr (std::endian::native == std::endian::big) command.emplace_back("--big-endian");
  command.push_back(path_ + "/" + name());
  runCaptured(command, &status);
  if (status == 127) {
    whyNot_ = "localedef is not installed";
  } else if (!fs::exists(path_ + "/" + name() + "/LC_CTYPE")) {
    whyNot_ = "localedef could not build " + name();
  }
}

Latin1Locale::~Latin1Locale() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

ScopedCtype::ScopedCtype(const std::string& name, const std::string& path) {
  // Copied into a string, because a later setlocale may overwrite the storage this pointer refers
  // to.
  previous_ = std::setlocale(LC_CTYPE, nullptr);
  if (!path.empty()) setenv("LOCPATH", path.c_str(), 1);
  ok_ = std::setlocale(LC_CTYPE, name.c_str()) != nullptr;
  if (!path.empty()) unsetenv("LOCPATH");
}

ScopedCtype::~ScopedCtype() { std::setlocale(LC_CTYPE, previous_.c_str()); }

}  // namespace qb::test
