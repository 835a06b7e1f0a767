// showmount's export lists as a hostile server could shape them.
#include "mounttools_browse.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray Bytes(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    const QString Result = NFSExportsFromListing(Bytes);
    if (Result.isEmpty())
        return 0;
    if (!Result.endsWith(QLatin1Char('\n')))
        __builtin_trap();
    const QStringList Lines = Result.chopped(1).split(QLatin1Char('\n'));
    // One path at most per line of the listing.
    if (Lines.size() > Bytes.count('\n') + 1)
        __builtin_trap();
    for (const QString& Line : Lines) {
        if (!Line.startsWith(QLatin1Char('/')))
            __builtin_trap();
        for (const QChar C : Line)
            if (C.category() == QChar::Other_Control)
                __builtin_trap();
    }
    return 0;
}
