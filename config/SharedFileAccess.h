#pragma once

// Lets every user of the bridge's group read, write and delete the file at
// `path` while only its owner may change its rights. A failure is printed on
// standard output and otherwise ignored.
void setSharedFileAccess(const char* path);

// The same for the file open as fd under that path, changed through fd only; a file that is
// not a regular file with one link owned by this user is refused.
void setSharedFileAccess(int fd, const char* path);
