#include "console/posix/wakepipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// QB_HAVE_PIPE2 comes from the build's check of the system (0 in the
// build with QB_PORTABLE_FALLBACKS).
#ifndef QB_HAVE_PIPE2
#define QB_HAVE_PIPE2 0
#endif

namespace qb {

int makeWakePipe(int ends[2]) {
#if QB_HAVE_PIPE2
  return ::pipe2(ends, O_CLOEXEC | O_NONBLOCK);
#else
  if (::pipe(ends) != 0) return -1;
  for (int i = 0; i < 2; ++i) {
    const int fdFlags = ::fcntl(ends[i], F_GETFD);
    const int statusFlags = ::fcntl(ends[i], F_GETFL);
    if (fdFlags < 0 || statusFlags < 0 || ::fcntl(ends[i], F_SETFD, fdFlags | FD_CLOEXEC) != 0 ||
        ::fcntl(ends[i], F_SETFL, statusFlags | O_NONBLOCK) != 0) {
      const int error = errno;
      ::close(ends[0]);
      ::close(ends[1]);
      ends[0] = ends[1] = -1;
      errno = error;
      return -1;
    }
  }
  return 0;
#endif
}

}  // namespace qb
