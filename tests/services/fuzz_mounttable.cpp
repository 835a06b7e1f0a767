// Text the system hands over: mount tables, mount locations, source names and ARP output.
#include "mactools_network.h"
#include "mounttable.h"
#include "mounttools_mountstate.h"
#include "urlencoding.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Each input goes to every parser at once: as raw bytes to the mount-table parser and URL coding,
// and as UTF-8 text to the gvfs entry and the MAC extractor; all but the last call only have to
// return without crashing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray Bytes(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    const QString Text = QString::fromUtf8(Bytes);
    for (const TMountEntry& Entry : ParseMountInfo(Bytes)) {
        const TMountSource Source = SplitMountSource(Entry.FromName);
        (void)ShareTypeOfFSType(Entry.FSTypeName);
        (void)Source;
    }
    // The same text fills both arguments, so the location and the source name carry identical
    // hostile content.
    const TMountEntry Gvfs = GvfsMountEntry(Text, Text);
    (void)SplitMountSource(Gvfs.FromName);
    (void)URLDecode(Bytes);
    (void)URLDecode(URLEncode(Bytes));
    // Whatever the input, even text holding no address, the result must be exactly 17 characters
    // long; any other length traps.
    const QString MAC = ExtractMACAddress(Text);
    if (MAC.size() != 17)
        __builtin_trap();
    return 0;
}
