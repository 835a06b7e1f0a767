// Stored values come from files users edit and sync: decoding any text must end in a value or a
// cipher error, never in a crash, and a value that decodes must survive a round trip.
#include "systemtools.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0)
        return 0;
    // The first byte chooses how much of the rest is the key (0 to 63 bytes, past the 56 that count).
    const size_t KeyLength = std::min<size_t>(Data[0] % 64, Size - 1);
    const QByteArray Key(reinterpret_cast<const char*>(Data + 1), qsizetype(KeyLength));
    const QByteArray Text(reinterpret_cast<const char*>(Data + 1 + KeyLength),
                          qsizetype(Size - 1 - KeyLength));
    try {
        const QByteArray Plain = DecryptString(Key, Text);
        if (DecryptString(Key, EncryptString(Key, Plain)) != Plain)
            abort();
    } catch (const TCipherError& Error) {
        if (Key.isEmpty() != (Error.Kind() == TCipherError::EmptyKey))
            abort();
    }
    return 0;
}
