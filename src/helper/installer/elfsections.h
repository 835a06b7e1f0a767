#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The contents of the section Name of an ELF image (32 or 64 bits, little-endian), without the
// zero bytes that end it; absent when the image is not such a file or has no such section.
std::optional<QByteArray> ElfSection(const QByteArray& Image, const QByteArray& Name);

// The same for a file.
std::optional<QByteArray> ReadElfSection(const QString& Path, const QByteArray& Name);
