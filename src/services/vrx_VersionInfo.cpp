/*
 * Collects details of this build (version numbers and product texts from configured macros) and of
 * the running Linux system (processors, memory, os-release, kernel, host and account), and formats
 * them into version, About and system lines. GetOSDetails fills a TOSDetails once and keeps it in
 * a function-local cache; later calls refresh only the uptime. ResetOSDetailsCache empties that
 * cache. SetOSReleasePath points os-release reading at another file, and GetLongBit answers from
 * the cache once it is filled.
 */
#include "vrx_VersionInfo.h"

#include "processrunner.h"
#include "shellquote.h"
#include "vrx_VersionInfo_config.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <ctime>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

TOSDetails& OSDetailsCache() {
    static TOSDetails Cache;
    return Cache;
}

// Empty means the standard places are used; it is set through SetOSReleasePath.
QString& OSReleasePathSetting() {
    static QString Path;
    return Path;
}

// The values of an os-release file (KEY=value, the value maybe quoted); empty when there is none.
QHash<QString, QString> ReadOSRelease() {
    // A set path replaces both standard places rather than being tried first.
    const QStringList Places =
        OSReleasePathSetting().isEmpty()
            ? QStringList{QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")}
            : QStringList{OSReleasePathSetting()};
    QHash<QString, QString> Values;
    for (const QString& Place : Places) {
        QFile File(Place);
        if (!File.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& RawLine : File.readAll().split('\n')) {
            const QString Line = QString::fromUtf8(RawLine).trimmed();
            const qsizetype Equals = Line.indexOf(QLatin1Char('='));
            // Comment lines and lines with no "=" or a leading "=" have no key and are skipped.
            if (Line.startsWith(QLatin1Char('#')) || Equals <= 0)
                continue;
            QString Value = Line.mid(Equals + 1);
            // Quotes are removed only when the value starts and ends with the same quote
            // character. Then the shell escapes are undone, so NAME="A \"B\"" gives A "B".
            if (Value.size() >= 2 &&
                (Value.front() == QLatin1Char('"') || Value.front() == QLatin1Char('\'')) &&
                Value.back() == Value.front()) {
                Value = Value.mid(1, Value.size() - 2);
                Value.replace(QLatin1String("\\\""), QLatin1String("\""));
                Value.replace(QLatin1String("\\$"), QLatin1String("$"));
                Value.replace(QLatin1String("\\`"), QLatin1String("`"));
                Value.replace(QLatin1String("\\\\"), QLatin1String("\\"));
            }
            // A key that appears twice keeps its last value.
            Values.insert(Line.left(Equals), Value);
        }
        // Only the first file that opens is read, even when it holds no usable line.
        break;
    }
    return Values;
}

QString PrettyName(const QHash<QString, QString>& Release) {
    return TrimControlCharacters(Release.value(QStringLiteral("PRETTY_NAME")));
}

// The system's name from the os-release values: the pretty name, else the name with Version; no
// pretty name and no version, no name.
QString SystemName(const QHash<QString, QString>& Release, const QString& Version) {
    const QString Pretty = PrettyName(Release);
    if (!Pretty.isEmpty())
        return Pretty;
    if (Version.isEmpty())
        return QString();
    QString Name = TrimControlCharacters(Release.value(QStringLiteral("NAME")));
    if (Name.isEmpty())
        Name = QStringLiteral("Linux");
    return Name + QLatin1Char(' ') + Version;
}

// Major.Minor of given numbers; '' for a Major of 0 or less, and no Minor of 0 or less.
QString VersionOfNumbers(int Major, int Minor) {
    if (Major <= 0)
        return QString();
    QString Version = QString::number(Major);
    if (Minor > 0)
        Version += QLatin1Char('.') + QString::number(Minor);
    return Version;
}

bool IsDigits(const QString& Text) {
    return !Text.isEmpty() && std::all_of(Text.cbegin(), Text.cend(), [](QChar C) {
        return C >= QLatin1Char('0') && C <= QLatin1Char('9');
    });
}

// Major.Minor of a VERSION_ID as it is written there: "22.04" stays "22.04", "3.19.1" gives "3.19".
// '' when it does not begin with a number above 0.
QString WrittenVersion(const QString& VersionID) {
    const QStringList Parts = VersionID.split(QLatin1Char('.'));
    // split gives one empty part for an empty VersionID, so Parts[0] always exists; being empty,
    // it is not digits and '' is returned.
    if (!IsDigits(Parts[0]) || Parts[0].toInt() <= 0)
        return QString();
    // A second part that is not all digits is dropped: "10.x" gives "10".
    if (Parts.size() > 1 && IsDigits(Parts[1]))
        return Parts[0] + QLatin1Char('.') + Parts[1];
    return Parts[0];
}

double UptimeSeconds() {
    timespec Now{};
    // CLOCK_BOOTTIME also counts time spent asleep. If the clock cannot be read, 0 seconds is
    // reported.
    if (::clock_gettime(CLOCK_BOOTTIME, &Now) != 0)
        return 0;
    return double(Now.tv_sec) + double(Now.tv_nsec) / 1e9;
}

QString KernelRelease() {
    utsname Name{};
    if (::uname(&Name) != 0)
        return QString();
    return QString::fromLocal8Bit(Name.release);
}

// "12" gives 12, 0, 0; "22.04" gives 22, 4, 0; what is no number gives 0.
void SplitVersion(const QString& Version, int& Major, int& Minor, int& Patch) {
    const QStringList Parts = Version.split(QLatin1Char('.'));
    int* Fields[] = {&Major, &Minor, &Patch};
    for (int I = 0; I < 3; ++I) {
        bool Ok = false;
        // Parts.value gives '' past the end, so missing fields become 0: "1.x.3" gives 1, 0, 3.
        const int Value = Parts.value(I).toInt(&Ok);
        *Fields[I] = Ok && Value > 0 ? Value : 0;
    }
}

void FillOSDetails(TOSDetails& OD) {
    // Starts from a fresh TOSDetails, so fields that cannot be read keep their defaults rather
    // than values from an earlier fill.
    OD = TOSDetails();
    // A failing sysconf returns -1, which becomes 0 processors.
    const long Processors = ::sysconf(_SC_NPROCESSORS_CONF);
    OD.ProcessorCount = Processors > 0 ? int(Processors) : 0;
    const long Pages = ::sysconf(_SC_PHYS_PAGES);
    const long PageSize = ::sysconf(_SC_PAGESIZE);
    // The byte count is divided by 1024 three times: 4,194,304 pages of 4096 bytes give 16.0.
    if (Pages > 0 && PageSize > 0)
        OD.PhysicalMemoryGB = double(Pages) * double(PageSize) * (1.0 / 1024) * (1.0 / 1024) * (1.0 / 1024);
    // The cache is not yet filled at this point, so GetLongBit runs getconf here.
    OD.LongBit = GetLongBit();
    OD.UptimeSeconds = UptimeSeconds();

    const QHash<QString, QString> Release = ReadOSRelease();
    const QString VersionID = TrimControlCharacters(Release.value(QStringLiteral("VERSION_ID")));
    SplitVersion(VersionID, OD.OSMajor, OD.OSMinor, OD.OSPatch);
    const QString Kernel = QStringLiteral("Kernel ") + KernelRelease();
    // With VERSION_ID "12" and kernel "6.1.0" this reads "Version 12 (Kernel 6.1.0)"; without a
    // VERSION_ID it is just "Kernel 6.1.0".
    OD.OSVersionString = VersionID.isEmpty() ? Kernel
                                             : QStringLiteral("Version ") + VersionID + QStringLiteral(" (") +
                                                   Kernel + QLatin1Char(')');
    // Named from the version just read: asking the cache, which is being filled, would come back here.
    OD.OSName = SystemName(Release, WrittenVersion(VersionID));

    char Host[256] = {};
    // One byte is held back from gethostname so the buffer still ends with a zero when the name is
    // cut.
    if (::gethostname(Host, sizeof Host - 1) == 0)
        OD.HostName = QString::fromLocal8Bit(Host);
    // For an account with no password entry, getpwuid gives null and both names stay empty.
    if (const passwd* Account = ::getpwuid(::getuid())) {
        OD.AccountName = QString::fromLocal8Bit(Account->pw_name);
        // The full name is the first field of the comment ("Ada Lovelace,Room 1,,").
        OD.FullUserName = QString::fromLocal8Bit(Account->pw_gecos ? Account->pw_gecos : "")
                              .section(QLatin1Char(','), 0, 0);
    }
    OD.Filled = true;
}

// "3.0.15".
QString VersionNumbers(const TAppDetails& AD) {
    return QStringLiteral("%1.%2.%3").arg(AD.VersionMajor).arg(AD.VersionMinor).arg(AD.VersionRevision);
}

} // namespace

void GetAppDetails(TAppDetails& AD) {
    AD.VersionMajor = DROVANA_VERSION_MAJOR;
    AD.VersionMinor = DROVANA_VERSION_MINOR;
    AD.VersionRevision = DROVANA_VERSION_REVISION;
    AD.VersionBuild = DROVANA_VERSION_BUILD;
#if defined(__x86_64__)
    AD.Architecture = QStringLiteral("x86_64");
#elif defined(__aarch64__)
    AD.Architecture = QStringLiteral("aarch64");
#else
    AD.Architecture = QStringLiteral("unknown");
#endif
    AD.Bits = int(sizeof(void*) * 8);
    AD.ProductName = QStringLiteral(DROVANA_PRODUCT_NAME);
    AD.Comments = QStringLiteral(DROVANA_COMMENTS);
    AD.CompanyName = QStringLiteral(DROVANA_COMPANY_NAME);
    AD.FileDescription = QStringLiteral(DROVANA_FILE_DESCRIPTION);
    AD.LegalCopyright = QStringLiteral(DROVANA_LEGAL_COPYRIGHT);
    AD.LegalTrademarks = QStringLiteral(DROVANA_LEGAL_TRADEMARKS);
    AD.ProductVersion = QStringLiteral(DROVANA_PRODUCT_VERSION);
}

QString AppVersionText(bool WithBuild) {
    TAppDetails AD;
    GetAppDetails(AD);
    QString Text = VersionNumbers(AD);
    // Gives, for example, "3.0.15 (Build 7)".
    if (WithBuild)
        Text += QStringLiteral(" (Build %1)").arg(AD.VersionBuild);
    return Text;
}

// The year is passed in, so any date can be tested. A CurrentYear after StartYear adds a range
// after the ©; the same or an earlier year shows StartYear alone.
QString AboutVersionLineOf(const TAppDetails& AD, int StartYear, const QString& Extra, bool WithCopyright,
                           bool WithBuild, int CurrentYear) {
    QString Line =
        AD.ProductName.isEmpty() ? QStringLiteral("No Productname ") : AD.ProductName + QLatin1Char(' ');
    Line += QLatin1Char('v') + VersionNumbers(AD);
    if (WithBuild)
        Line += QStringLiteral(" build %1").arg(AD.VersionBuild);
    if (!Extra.isEmpty())
        Line += QStringLiteral(" - ") + Extra;
    if (WithCopyright) {
        Line += QStringLiteral(" \u00A9 ") + QString::number(StartYear);
        if (CurrentYear > StartYear)
            Line += QLatin1Char('-') + QString::number(CurrentYear);
        if (!AD.CompanyName.isEmpty())
            Line += QLatin1Char(' ') + AD.CompanyName;
    }
    return Line;
}

QString AboutVersionLine(int StartYear, const QString& Extra, bool WithCopyright, bool WithBuild) {
    TAppDetails AD;
    GetAppDetails(AD);
    return AboutVersionLineOf(AD, StartYear, Extra, WithCopyright, WithBuild, QDate::currentDate().year());
}

QString ArchitectureText(bool Verbose) {
#if defined(__x86_64__)
    const QString Name = QStringLiteral("x86-64");
#elif defined(__aarch64__)
    const QString Name = QStringLiteral("AArch64");
#else
    const QString Name = QStringLiteral("Unknown architecture");
#endif
    // Verbose gives, for example, "x86-64 (64 bit application)"; otherwise "x86-64 application".
    if (Verbose)
        return Name + QStringLiteral(" (") + QString::number(sizeof(void*) * 8) +
               QStringLiteral(" bit application)");
    return Name + QStringLiteral(" application");
}

QString AppFolder() {
    // Resolves the running executable's link and returns its folder with a trailing "/".
    const QString Executable = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return QFileInfo(Executable).absolutePath() + QLatin1Char('/');
}

void GetOSDetails(TOSDetails& OD) {
    TOSDetails& Cache = OSDetailsCache();
    // Later calls copy the cache with a fresh uptime, so every other field comes from the first
    // fill until ResetOSDetailsCache.
    if (Cache.Filled) {
        Cache.UptimeSeconds = UptimeSeconds();
        OD = Cache;
        return;
    }
    // OD is filled first and only then copied into the cache, so the cache counts as filled only
    // after a complete fill.
    FillOSDetails(OD);
    Cache = OD;
}

QString MacOSName(int Major, int Minor) {
    // os-release is read afresh on each call, not through the cache, so a SetOSReleasePath change
    // shows here at once.
    const QHash<QString, QString> Release = ReadOSRelease();
    // The running system's version as its os-release writes it: its numbers would turn "22.04"
    // into "22.4".
    if (Major == 0)
        return SystemName(Release,
                          WrittenVersion(TrimControlCharacters(Release.value(QStringLiteral("VERSION_ID")))));
    // The given numbers are written without zero padding: 22 and 4 give "22.4", and a Minor of 0
    // gives "22". A negative Major gives no version, so only a pretty name can come back.
    return SystemName(Release, VersionOfNumbers(Major, Minor));
}

QString OSDescription(bool WithName, bool WithVersionString, bool WithArch, bool NewLines) {
    TOSDetails OD;
    GetOSDetails(OD);
    const QString Separator = NewLines ? QStringLiteral("\n") : QStringLiteral(", ");
    QString Text = WithName ? OD.OSName : QString();
    const auto Append = [&](const QString& Part) {
        // A separator is added only after text that is already there, so an empty OSName adds no
        // leading separator.
        if (!Text.isEmpty())
            Text += Separator;
        Text += Part;
    };
    if (WithVersionString)
        Append(OD.OSVersionString);
    if (WithArch)
        Append(ArchitectureText(true));
    return Text;
}

int GetLongBit() {
    if (OSDetailsCache().Filled)
        return OSDetailsCache().LongBit;
    const TProcessResult Result = RunProcess(QStringLiteral("getconf"), {QStringLiteral("LONG_BIT")}, 10000);
    bool Ok = false;
    const int Value = QString::fromLocal8Bit(Result.Output).trimmed().toInt(&Ok);
    // A failed run or output that is not a number gives -1.
    return Ok ? Value : -1;
}

void SetOSReleasePath(const QString& Path) {
    // Takes effect at the next read of os-release: in MacOSName, or in a fill after
    // ResetOSDetailsCache. A filled cache keeps its values.
    OSReleasePathSetting() = Path;
}

void ResetOSDetailsCache() {
    // Also clears Filled, so the next GetOSDetails and GetLongBit calls read the system again.
    OSDetailsCache() = TOSDetails();
}
