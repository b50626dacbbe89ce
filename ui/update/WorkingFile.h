#pragma once

// Plain files of the working directory that the update check writes and reads.

#include <QByteArray>

namespace tovrin {

// Writes all of content to fd, going on after interrupted writes.
bool WriteAll(int fd, const QByteArray& content);

// Creates or truncates the named file with content. A symbolic link planted
// under the name is refused rather than followed.
bool WriteWorkingFile(const char* name, const QByteArray& content);

// The named file's bytes; false when it cannot be read, is a symbolic link or
// holds more than maxBytes.
bool ReadWorkingFile(const char* name, qint64 maxBytes, QByteArray& content);

}  // namespace tovrin
