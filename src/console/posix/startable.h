// Whether a program can be started at all, asked before it is.
#pragma once

namespace qb {

// 0 when `path` names a regular file that this process may execute (by its
// effective user and group, as exec judges); else the error exec would
// give: that of stat or faccessat, or EACCES for what is no regular file.
//
// The hand-over asks first because not every posix_spawn reports a failed
// exec: one made as a plain fork (as under some emulators, or in older C
// libraries) has the child end with status 127 instead, which cannot be
// told from a program's own exit 127.  So nothing is read into the status.
int notStartable(const char* path);

}  // namespace qb
