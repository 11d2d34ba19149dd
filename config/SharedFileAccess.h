#pragma once

// Lets every user of the bridge's group read, write and delete the file at
// `path` while only its owner may change its rights. A failure is printed on
// standard output and otherwise ignored.
void setSharedFileAccess(const char* path);
