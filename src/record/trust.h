// Whom a run trusts with its record: the rule that keeps a file another
// user left in the folder from deciding what the run writes, and the
// permissions that keep what a save writes from showing the record to
// anyone who may not read it.
//
// A journal is used only when everyone who could have written it could
// have written the record itself, so that using it does nothing its
// writers could not have done directly.  Its possible writers: root, its
// owner, and where its mode allows, the members of its group and everyone.
// Who may write the record follows the kernel's rule, the first class that
// applies: its owner, else a member of its group, else anyone else, each
// with that class's write bit (root always).  Where the record carries an
// access control list, which may grant more than its mode shows, only the
// journals of root, of the running user and of the record's owner are
// used.  The facts come from the open files (fstat), never from names.
#pragma once

#include "record/filesystem.h"

namespace qb {

// Whether the user may write the file by its owner, group and mode.  Group
// membership is looked up only where the group's write bit and the
// others' differ; a lookup that fails counts as "may not".
bool userMayWrite(FileSystem& fs, unsigned user, const FileInfo& file);

// Whether the journal may be used for the record (see above).
bool journalTrusted(FileSystem& fs, const FileInfo& journal, const FileInfo& record,
                    bool recordHasAcl);

// The permission bits a journal or temporary copy of the record gets: the
// owner's read and write; group read only where its group is the record's
// and the record has group read; other read only where the record has it;
// owner-only for a record with an access control list.  Never writable by
// group or others.
unsigned copyModeFor(const FileInfo& record, unsigned copyGroup, bool recordHasAcl);

}  // namespace qb
