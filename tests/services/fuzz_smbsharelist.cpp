// smbclient's share listings as a hostile server could shape them: the grepable listing, then
// after the first NUL byte the table listing.
#include "mounttools_browse.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

// Every line of a result is one path: it starts with "/", holds no control character, and the
// result ends with a line feed unless it is empty.
qsizetype CheckedLineCount(const QString& Result) {
    if (Result.isEmpty())
        return 0;
    if (!Result.endsWith(QLatin1Char('\n')))
        __builtin_trap();
    const QStringList Lines = Result.chopped(1).split(QLatin1Char('\n'));
    for (const QString& Line : Lines) {
        if (!Line.startsWith(QLatin1Char('/')) || Line.size() < 2)
            __builtin_trap();
        for (const QChar C : Line)
            if (C.category() == QChar::Other_Control)
                __builtin_trap();
    }
    return Lines.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray Bytes(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    const qsizetype Split = Bytes.indexOf('\0');
    const QByteArray Grepable = Split < 0 ? Bytes : Bytes.left(Split);
    const QByteArray Table = Split < 0 ? QByteArray() : Bytes.mid(Split + 1);
    qsizetype DiskLines = 0;
    for (const QByteArray& Line : Grepable.split('\n'))
        DiskLines += Line.startsWith("Disk|") ? 1 : 0;
    // One entry at most per disk line, and nothing from any other line.
    if (CheckedLineCount(SMBSharesFromListing(Grepable, Table)) > DiskLines)
        __builtin_trap();
    if (CheckedLineCount(SMBSharesFromListing(Grepable)) > DiskLines)
        __builtin_trap();
    return 0;
}
