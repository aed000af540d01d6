// The plain file operations of a save on the real file system (used by
// posixfs.cpp): thin calls of the system, each error returned as it came.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "record/filesystem.h"

namespace qb::posix {

IoStatus status(const std::string& path, bool followLinks, FileInfo& info);
IoStatus open(const std::string& path, const OpenOptions& options, std::unique_ptr<OpenFile>& file);
IoStatus openFolder(const std::string& path, std::unique_ptr<OpenFile>& folder);
IoStatus rename(const std::string& from, const std::string& to);
IoStatus remove(const std::string& path);
IoStatus list(const std::string& folder, std::vector<std::string>& names);
Saver saver();
std::string uniqueTag();
void pause();

}  // namespace qb::posix
