// Creating the service's fixed-name files in shared directories (/tmp)
// without writing through anything another user planted there.
#pragma once

#include <cstddef>

// Removes whatever is at path (a symbolic link, another user's file, an old
// copy of our own) and creates a new, empty file there with exclusive-create,
// no-follow semantics and mode 0644. Returns a descriptor open for writing,
// or -1 when the old entry cannot be removed or the new file cannot be made
// (someone raced us to the name, the directory refuses, ...).
int createFileSafely(const char* path);

// createFileSafely, then writes size bytes and closes. False on any failure;
// a file that could not be written whole is removed again.
bool writeFileSafely(const char* path, const void* data, std::size_t size);
