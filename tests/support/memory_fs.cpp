/*
 * Keeps files as byte strings in the map `files` and lets a test inject failures through error
 * fields, where 0 means none. Reading works on a copy taken at opening, so a later replacement
 * does not disturb it. A replacement gathers its bytes aside and enters the map at commit, so an
 * abandoned one leaves the old content alone.
 */
#include "support/memory_fs.h"

#include <cerrno>
#include <cstring>

namespace qb::test {

namespace {

class MemoryReadable : public ReadableFile {
 public:
  MemoryReadable(std::string bytes, int readError)
      : bytes_(std::move(bytes)), readError_(readError) {}
  long read(char* buffer, std::size_t n, int& error) override {
    if (readError_ != 0) {
      error = readError_;
      return -1;
    }
    // At the end this is 0, so the read returns 0 without an error.
    const std::size_t take = std::min(n, bytes_.size() - pos_);
    std::memcpy(buffer, bytes_.data() + pos_, take);
    pos_ += take;
    return static_cast<long>(take);
  }
  int close() override { return 0; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  int readError_;
};

class MemoryReplacement : public ReplacementFile {
 public:
  MemoryReplacement(MemoryFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {
    // The count falls again at commit, or in the destructor when there was none; done_ keeps it
    // from falling twice.
    ++fs_.pendingReplacements;
  }
  ~MemoryReplacement() override {
    if (!done_) --fs_.pendingReplacements;
  }
  int write(const char* bytes, std::size_t n) override {
    ++fs_.writes;
    // With a writeLimit of 10 and 8 bytes held, 2 more pass but 3 fail, and a failing write adds
    // nothing.
    if (fs_.writeError != 0 && content_.size() + n > fs_.writeLimit) return fs_.writeError;
    content_.append(bytes, n);
    return 0;
  }
  int commit() override {
    if (fs_.commitError != 0) return fs_.commitError;
    fs_.files[path_] = content_;
    ++fs_.commits;
    --fs_.pendingReplacements;
    done_ = true;
    return 0;
  }

 private:
  MemoryFileSystem& fs_;
  std::string path_;
  std::string content_;
  bool done_ = false;
};

}  // namespace

int MemoryFileSystem::openForReading(const std::string& path, std::unique_ptr<ReadableFile>& file) {
  if (openReadError != 0) return openReadError;
  const auto it = files.find(path);
  if (it == files.end()) return ENOENT;
  file = std::make_unique<MemoryReadable>(it->second, readError);
  return 0;
}

ReplaceError MemoryFileSystem::beginReplace(const std::string& path,
                                            std::unique_ptr<ReplacementFile>& file) {
  if (beginReplaceError != 0) return {beginReplaceError, false};
  // Refuses existing paths; a new path can still be created.
  if (readOnly && files.count(path) != 0) return {EACCES, true};
  file = std::make_unique<MemoryReplacement>(*this, path);
  return {};
}

}  // namespace qb::test
