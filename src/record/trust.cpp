#include "record/trust.h"

namespace qb {

bool userMayWrite(FileSystem& fs, unsigned user, const FileInfo& file) {
  if (user == 0) return true;
  if (user == file.owner) return (file.mode & 0200) != 0;
  const bool groupMay = (file.mode & 0020) != 0;
  const bool othersMay = (file.mode & 0002) != 0;
  if (groupMay == othersMay) return groupMay;  // whichever class applies
  const std::optional<bool> member = fs.memberOf(user, file.group);
  if (!member) return false;
  return *member ? groupMay : othersMay;
}

bool journalTrusted(FileSystem& fs, const FileInfo& journal, const FileInfo& record,
                    bool recordHasAcl) {
  // Group members or everyone may write the journal: each of them must be
  // able to write the record.
  if ((journal.mode & 0022) != 0) {
    if (recordHasAcl) return false;
    const bool everyoneMayWriteRecord = (record.mode & 0222) == 0222;
    if ((journal.mode & 0002) != 0 && !everyoneMayWriteRecord) return false;
    const bool groupMayWriteRecord = journal.group == record.group && (record.mode & 0220) == 0220;
    if ((journal.mode & 0020) != 0 && !everyoneMayWriteRecord && !groupMayWriteRecord) {
      return false;
    }
  }
  const unsigned owner = journal.owner;
  if (owner == 0) return true;
  if (recordHasAcl) return owner == fs.saver().user || owner == record.owner;
  return userMayWrite(fs, owner, record);
}

unsigned copyModeFor(const FileInfo& record, unsigned copyGroup, bool recordHasAcl) {
  if (recordHasAcl) return 0600;
  unsigned mode = 0600;
  if (copyGroup == record.group && (record.mode & 0040) != 0) mode |= 0040;
  if ((record.mode & 0004) != 0) mode |= 0004;
  return mode;
}

}  // namespace qb
