#pragma once

#include <QByteArray>

// The whole content of a file that the kernel makes up as it is read (/proc, /sys): read until
// its end, as its size says nothing. Empty when it cannot be opened.
QByteArray ReadSystemFile(const QByteArray& Path);
