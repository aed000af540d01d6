#include "entry/commandline.h"

#include <cerrno>
#include <cstring>

#include "record/format.h"

namespace qb {

CommandLine readCommandLine(int argc, const char* const* argv) {
  bool help = false;
  bool version = false;
  bool newRecord = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    if (argument.size() < 2 || argument.front() != '-') continue;  // no option
    if (argument == "-h" || argument == "--help") {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else if (argument == "--new") {
      newRecord = true;
    } else {
      return {CommandLine::Action::UnknownOption, std::string(argument)};
    }
  }
  if (help) return {CommandLine::Action::Help, {}};
  if (version) return {CommandLine::Action::Version, {}};
  if (newRecord) return {CommandLine::Action::NewRecord, {}};
  return {};
}

std::string_view usageText() {
  return "Usage: quillbox [-h | --help | --version | --new]\n"
         "\n"
         "Keeps a running record of the names of downloaded files in the record\n"
         "file qbox11.qbl in the current folder: type new names, look at directory\n"
         "listings, review, sort, save and list the record, on a terminal of at\n"
         "least 80 columns by 24 rows.  Quillbox never begins a record on its own;\n"
         "begin one with 'quillbox --new', which writes the same bytes as the\n"
         "example record installed with the documentation, or with:\n"
         "\n"
         "  printf '\"Downloads\"\\r\\n0\\r\\n' > qbox11.qbl\n"
         "\n"
         "The directory listings come from the program that COMSPEC names, or else\n"
         "from Quillbox's own quillbox-cmd.  The manual: man quillbox.\n"
         "\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "      --new      begin a record: make an empty qbox11.qbl in the current\n"
         "                 folder, where there is none yet, and exit\n";
}

namespace {

std::string failed(const std::string& what, int error) {
  return "quillbox: cannot " + what + " " + RecordFileName + ": " + std::strerror(error);
}

}  // namespace

Placed placeStarterRecord(FileSystem& fs, std::string_view bytes) {
  const std::string name = RecordFileName;
  std::unique_ptr<OpenFile> file;
  OpenOptions options;
  options.access = OpenOptions::Access::CreateNew;
  options.followLinks = false;
  options.createMode = 0666;
  IoStatus status = fs.open(name, options, file);
  if (status.error == EEXIST) {
    return {1, "quillbox: " + name + " is already here; it is left as it is"};
  }
  if (!status.ok()) return {1, failed("make", status.error)};
  status = file->writeAt(0, bytes);
  if (status.ok()) status = file->sync();
  if (status.ok()) status = file->close();
  if (!status.ok()) {
    // Made by this call: nothing of it is anyone's record yet.
    file.reset();
    fs.remove(name);
    return {1, failed("write", status.error)};
  }
  // Its name lasts once the folder is durable too.
  std::unique_ptr<OpenFile> folder;
  if (fs.openFolder(".", folder).ok()) {
    status = folder->sync();
    if (!status.ok()) {
      return {1, "quillbox: " + name + " was written, but its folder could not be synced: " +
                     std::strerror(status.error)};
    }
  }
  return {0, "Began the record " + name + " in this folder; run quillbox here to add names."};
}

}  // namespace qb
