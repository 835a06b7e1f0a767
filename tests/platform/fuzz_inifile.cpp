// The preference file is often edited by hand and synced between machines: any bytes must read
// without a crash, and what the writer makes of them must read back to the same text, whole.
#include "inifile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TIniFile Ini;
    Ini.SetText(QByteArray(reinterpret_cast<const char*>(Data), qsizetype(Size)));
    for (const QString& Section : Ini.Sections()) {
        Ini.ReadString(Section, QStringLiteral("Path"), QString());
        Ini.ReadInteger(Section, QStringLiteral("ShareCount"), 0);
        Ini.ReadBool(Section, QStringLiteral("ShowNotifications"), true);
    }
    for (const TIniFile::TValue& Value : Ini.Values()) {
        const QByteArray* Found = Ini.RawValue(Value.Section, Value.Key);
        if (!Found || *Found != Value.Value)
            abort();
    }
    const QByteArray Written = Ini.Text();
    TIniFile Again;
    Again.SetText(Written);
    // What the writer makes reads back whole: nothing of it is skipped on the next load.
    if (Again.Text() != Written || Again.Sections() != Ini.Sections() || !Again.SkippedLines().isEmpty())
        abort();
    return 0;
}
