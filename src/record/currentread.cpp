#include "record/currentread.h"

#include "record/contenthash.h"
#include "record/forwardingfs.h"
#include "record/journal.h"
#include "record/recordfile.h"

namespace qb {

namespace {

// What the reading handed out, for the identity of the file read.
struct Seen {
  ContentHash hash;
  std::uint64_t bytes = 0;
  bool whole = false;  // read to the end and closed
};

// The file as readRecord reads it, hashing every byte on the way; at the
// close the rest of the file (names after the counted ones, bytes after a
// 0x1A) is read too, so the hash covers all of it.
class HashingFile : public ReadableFile {
 public:
  HashingFile(std::unique_ptr<ReadableFile> inner, Seen& seen)
      : inner_(std::move(inner)), seen_(seen) {}

  IoStatus read(char* buffer, std::size_t n, std::size_t& got) override {
    const IoStatus status = inner_->read(buffer, n, got);
    if (status.ok()) {
      seen_.hash.add(std::string_view(buffer, got));
      seen_.bytes += got;
    }
    return status;
  }

  IoStatus close() override {
    char buffer[4096];
    for (;;) {
      std::size_t got = 0;
      const IoStatus status = read(buffer, sizeof buffer, got);
      if (!status.ok()) return status;
      if (got == 0) break;
    }
    seen_.whole = true;
    return inner_->close();
  }

 private:
  std::unique_ptr<ReadableFile> inner_;
  Seen& seen_;
};

// The file system with the record's reading hashed.
class HashingFileSystem : public ForwardingFileSystem {
 public:
  HashingFileSystem(FileSystem& inner, Seen& seen) : ForwardingFileSystem(inner), seen_(seen) {}

  IoStatus openForReading(const std::string& path, std::unique_ptr<ReadableFile>& file) override {
    std::unique_ptr<ReadableFile> opened;
    const IoStatus status = inner().openForReading(path, opened);
    if (status.ok()) file = std::make_unique<HashingFile>(std::move(opened), seen_);
    return status;
  }

 private:
  Seen& seen_;
};

// A save that was interrupted, or that finished while we waited, can leave
// a journal or put a new file in place: a few rounds settle that.
constexpr int Rounds = 5;

}  // namespace

void readCurrentRecord(FileSystem& fs, const std::string& path, Record& record,
                       LoadedFile* loaded) {
  bool journalKept = false;
  for (int round = 1;; ++round) {
    journalKept = settleJournal(fs, path, false);
    if (loaded != nullptr) {
      const FolderLock saveLock = FolderLock::tryTake(fs, folderOf(path));
      if (!saveLock.busy()) removeLeftovers(fs, path);
    }
    std::unique_ptr<OpenFile> held;
    FileInfo before;
    OpenOptions options;
    if (fs.open(path, options, held).ok() && held->info(before).ok() &&
        before.kind == FileInfo::Kind::Regular) {
      if (waitForLock(fs, *held, LockKind::Shared).ok() && round < Rounds) {
        FileInfo journal;
        FileInfo named;
        if (fs.status(journalPathFor(path), false, journal).ok()) continue;
        if (!fs.status(path, true, named).ok() || !named.sameFileAs(before)) continue;
      }
      held->info(before);
    } else {
      held.reset();  // missing or not a file: readRecord says so
    }
    // Read through the file held, once there is one: it is the file just
    // looked at and locked, and no second open is needed.
    std::unique_ptr<HeldFileView> heldView;
    if (held) heldView = std::make_unique<HeldFileView>(fs, path, *held);
    FileSystem& reading = heldView ? static_cast<FileSystem&>(*heldView) : fs;
    if (loaded == nullptr) {
      readRecord(reading, path, record);
      return;
    }
    Seen seen;
    HashingFileSystem hashing(reading, seen);
    readRecord(hashing, path, record);
    FileInfo after;
    FileInfo named;
    *loaded = LoadedFile{};
    loaded->known = true;
    loaded->throughLink =
        fs.status(path, false, named).ok() && named.kind == FileInfo::Kind::SymbolicLink;
    loaded->info = before;
    loaded->hash = seen.hash.value();
    // The bytes hashed are the file's when it did not change meanwhile.
    loaded->unsettled = !held || !held->info(after).ok() || !seen.whole ||
                        seen.bytes != after.size || after.size != before.size ||
                        after.modifiedNs != before.modifiedNs;
    loaded->journalKept = journalKept;
    return;
  }
}

}  // namespace qb
