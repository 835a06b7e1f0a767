/*
 * Tests the version and system information helpers: the fixed app details, the version and About
 * texts, the OS name taken from an os-release file whose path a test can set, and the OS details
 * that are gathered once and cached. Before each test, init clears that cache and passes an empty
 * release path, so every test reads its own file afresh. External tools such as getconf are
 * replaced through TRecordingTools, which records each call and gives back the status and output
 * installed for it. MemTotalBytes reads /proc/meminfo on its own to check the reported memory.
 */
#include "recordingtools.h"
#include "vrx_VersionInfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

namespace {

// The total memory the kernel reports, in bytes.
double MemTotalBytes() {
    // Returns 0 when the file cannot be read or has no MemTotal line. For a line "MemTotal:
    // 16303792 kB", the text after the 9-character label is trimmed, its first word is taken as
    // kibibytes and multiplied by 1024.
    QFile File(QStringLiteral("/proc/meminfo"));
    if (!File.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& Line : File.readAll().split('\n'))
        if (Line.startsWith("MemTotal:"))
            return Line.mid(9).trimmed().split(' ').value(0).toDouble() * 1024;
    return 0;
}

} // namespace

class TestVersionInfo : public QObject {
    Q_OBJECT

    QTemporaryDir Dir;

    // Overwrites the one os-release file in Dir and returns its path; the result of open is not
    // checked.
    QString OSRelease(const QByteArray& Content) {
        const QString Path = Dir.filePath(QStringLiteral("os-release"));
        QFile File(Path);
        File.open(QIODevice::WriteOnly | QIODevice::Truncate);
        File.write(Content);
        return Path;
    }

private slots:
    void init() {
        ResetOSDetailsCache();
        SetOSReleasePath(QString());
    }

    // The architecture checks run only on x86_64 builds, where the long text adds the bit width in
    // parentheses.
    void appDetails() {
        TAppDetails AD;
        GetAppDetails(AD);
        QCOMPARE(AD.VersionMajor, uint16_t(3));
        QCOMPARE(AD.VersionMinor, uint16_t(0));
        QCOMPARE(AD.VersionRevision, uint16_t(15));
        QCOMPARE(AD.VersionBuild, uint16_t(46));
        QCOMPARE(AD.ProductName, QStringLiteral("Drovana"));
        QCOMPARE(AD.CompanyName, QStringLiteral("Quillbrook"));
        QCOMPARE(AD.FileDescription, QStringLiteral("Utility to quickly mount network shares"));
        QCOMPARE(AD.ProductVersion, QString());
        QVERIFY(!AD.LegalCopyright.isEmpty() && !AD.LegalTrademarks.isEmpty() && !AD.Comments.isEmpty());
#if defined(__x86_64__)
        QCOMPARE(AD.Architecture, QStringLiteral("x86_64"));
        QCOMPARE(AD.Bits, 64);
        QCOMPARE(ArchitectureText(true), QStringLiteral("x86-64 (64 bit application)"));
        QCOMPARE(ArchitectureText(false), QStringLiteral("x86-64 application"));
#endif
    }

    void versionTexts() {
        QCOMPARE(AppVersionText(false), QStringLiteral("3.0.15"));
        // With true, the build number is appended in parentheses.
        QCOMPARE(AppVersionText(true), QStringLiteral("3.0.15 (Build 46)"));
        QCOMPARE(AboutVersionLine(2015, QStringLiteral("Preferences"), false, false),
                 QStringLiteral("Drovana v3.0.15 - Preferences"));
    }

    void aboutVersionLine_data() {
        QTest::addColumn<QString>("ProductName");
        QTest::addColumn<QString>("Extra");
        QTest::addColumn<bool>("WithCopyright");
        QTest::addColumn<bool>("WithBuild");
        QTest::addColumn<int>("CurrentYear");
        QTest::addColumn<QString>("Line");
        QTest::newRow("caption") << "Drovana"
                                 << "Preferences" << false << false << 2026
                                 << "Drovana v3.0.15 - Preferences";
        QTest::newRow("no product name") << ""
                                         << "" << false << false << 2026 << "No Productname v3.0.15";
        QTest::newRow("build") << "Drovana"
                               << "" << false << true << 2026 << "Drovana v3.0.15 build 46";
        QTest::newRow("copyright in the first year")
            << "Drovana"
            << "" << true << true << 2015 << "Drovana v3.0.15 build 46 \u00A9 2015 Quillbrook";
        QTest::newRow("copyright later") << "Drovana"
                                         << "Preferences" << true << false << 2026
                                         << "Drovana v3.0.15 - Preferences \u00A9 2015-2026 Quillbrook";
    }
    // The current year is passed in, so the rows do not depend on the system clock.
    void aboutVersionLine() {
        QFETCH(QString, ProductName);
        QFETCH(QString, Extra);
        QFETCH(bool, WithCopyright);
        QFETCH(bool, WithBuild);
        QFETCH(int, CurrentYear);
        QFETCH(QString, Line);
        TAppDetails AD;
        GetAppDetails(AD);
        AD.ProductName = ProductName;
        QCOMPARE(AboutVersionLineOf(AD, 2015, Extra, WithCopyright, WithBuild, CurrentYear), Line);
    }

    void appFolder() {
        QCOMPARE(AppFolder(), QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    }

    // Major and Minor of zero ask for the running system. A PRETTY_NAME always wins and is trimmed
    // of quotes, blanks and tabs. Otherwise NAME is joined with VERSION_ID as written, or with the
    // given version, where a minor of 0 is left out. Without NAME, "Linux" is joined with only the
    // major and minor parts of VERSION_ID. With neither NAME nor VERSION_ID the result is empty.
    void systemName_data() {
        QTest::addColumn<QByteArray>("Release");
        QTest::addColumn<int>("Major");
        QTest::addColumn<int>("Minor");
        QTest::addColumn<QString>("Name");
        const QByteArray Debian =
            "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
            "VERSION_ID=\"12\"\nID=debian\n";
        QTest::newRow("pretty name, numbers not asked")
            << Debian << 10 << 9 << "Debian GNU/Linux 12 (bookworm)";
        QTest::newRow("pretty name of the running system")
            << Debian << 0 << 0 << "Debian GNU/Linux 12 (bookworm)";
        QTest::newRow("pretty name with blanks and a tab")
            << QByteArray("PRETTY_NAME=' \tArch Linux '\n") << 0 << 0 << "Arch Linux";
        QTest::newRow("no pretty name: name and running version")
            << QByteArray("NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\n") << 0 << 0 << "Ubuntu 22.04";
        QTest::newRow("no pretty name: a minor version of 0 as written")
            << QByteArray("NAME=Debian\nVERSION_ID=12.0\n") << 0 << 0 << "Debian 12.0";
        QTest::newRow("no pretty name: name and given version")
            << QByteArray("NAME=Fedora\nVERSION_ID=39\n") << 40 << 0 << "Fedora 40";
        QTest::newRow("no name either") << QByteArray("VERSION_ID=3.19.1\n") << 0 << 0 << "Linux 3.19";
        QTest::newRow("no version: no name, no loop") << QByteArray("ID=sid\n") << 0 << 0 << "";
    }
    void systemName() {
        QFETCH(QByteArray, Release);
        QFETCH(int, Major);
        QFETCH(int, Minor);
        QFETCH(QString, Name);
        SetOSReleasePath(OSRelease(Release));
        QCOMPARE(MacOSName(Major, Minor), Name);
        // The running system's name, as the About window shows it.
        if (Major == 0) {
            TOSDetails OD;
            GetOSDetails(OD);
            QCOMPARE(OD.OSName, Name);
        }
    }

    // With no release file, a given version still yields "Linux 12.1", while the running system
    // gets an empty name; the details are still marked filled and the version text starts with the
    // kernel.
    void systemNameWithoutReleaseFile() {
        SetOSReleasePath(Dir.filePath(QStringLiteral("missing")));
        QCOMPARE(MacOSName(12, 1), QStringLiteral("Linux 12.1"));
        QCOMPARE(MacOSName(0, 0), QString());
        TOSDetails OD;
        GetOSDetails(OD);
        QVERIFY(OD.Filled);
        QCOMPARE(OD.OSName, QString());
        QCOMPARE(OD.OSMajor, 0);
        QVERIFY(OD.OSVersionString.startsWith(QStringLiteral("Kernel ")));
    }

    // Gathered once: the second call runs no tool, and only the uptime moves on.
    void systemDetailsGatheredOnce() {
        TRecordingTools Tools;
        // getconf is replaced so that LONG_BIT reads 64; the call count below shows whether the
        // tool ran.
        Tools.Install(QStringLiteral("getconf"), 0, "64\n");
        SetOSReleasePath(OSRelease("PRETTY_NAME=\"Test OS 22\"\nVERSION_ID=\"22.04.3\"\n"));
        TOSDetails First;
        GetOSDetails(First);
        QCOMPARE(Tools.CallsOf(QStringLiteral("getconf")).size(), 1);
        QCOMPARE(Tools.CallsOf(QStringLiteral("getconf")).first().Arguments, QStringList{"LONG_BIT"});
        QCOMPARE(First.LongBit, 64);
        QCOMPARE(First.OSName, QStringLiteral("Test OS 22"));
        QCOMPARE(First.OSMajor, 22);
        // VERSION_ID "22.04.3" is split into 22, 4 and 3, so the leading zero of the minor part is
        // dropped.
        QCOMPARE(First.OSMinor, 4);
        QCOMPARE(First.OSPatch, 3);
        QVERIFY(First.OSVersionString.startsWith(QStringLiteral("Version 22.04.3 (Kernel ")));
        QCOMPARE(First.HostName, QSysInfo::machineHostName());
        QCOMPARE(First.AccountName, QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name));
        QVERIFY(First.ProcessorCount >= QThread::idealThreadCount());
        const double Memory = MemTotalBytes() / 1024 / 1024 / 1024;
        // The memory in GB must lie within 1% of the value derived from /proc/meminfo.
        QVERIFY2(qAbs(First.PhysicalMemoryGB - Memory) < Memory * 0.01,
                 qPrintable(QString::number(First.PhysicalMemoryGB) + " vs " + QString::number(Memory)));
        QVERIFY(First.UptimeSeconds > 0);

        // A new release file and a short sleep: the name must stay cached while the uptime must
        // have grown.
        SetOSReleasePath(OSRelease("PRETTY_NAME=\"Another\"\n"));
        QThread::msleep(20);
        TOSDetails Second;
        GetOSDetails(Second);
        QCOMPARE(Tools.CallsOf(QStringLiteral("getconf")).size(), 1);
        QCOMPARE(Second.OSName, QStringLiteral("Test OS 22"));
        QCOMPARE(Second.LongBit, 64);
        QCOMPARE(GetLongBit(), 64);
        QVERIFY(Second.UptimeSeconds > First.UptimeSeconds);
    }

    void longBit_data() {
        QTest::addColumn<QByteArray>("Output");
        QTest::addColumn<int>("Status");
        QTest::addColumn<int>("LongBit");
        // Surrounding blanks are trimmed; empty output or output that is not a number gives -1,
        // whatever the exit status.
        QTest::newRow("64") << QByteArray(" 64\n") << 0 << 64;
        QTest::newRow("32") << QByteArray("32\n") << 0 << 32;
        QTest::newRow("nothing") << QByteArray() << 0 << -1;
        QTest::newRow("no number") << QByteArray("undefined\n") << 1 << -1;
    }
    void longBit() {
        QFETCH(QByteArray, Output);
        QFETCH(int, Status);
        QFETCH(int, LongBit);
        TRecordingTools Tools;
        Tools.Install(QStringLiteral("getconf"), Status, Output);
        QCOMPARE(GetLongBit(), LongBit);
    }

    // The first three flags select the name, the version text and the architecture. The name and
    // architecture are joined with ", " when the version text is left out, and all three are
    // joined with newlines when it is included; the fourth flag alone gives an empty text.
    void description() {
        SetOSReleasePath(OSRelease("PRETTY_NAME=\"Test OS\"\nVERSION_ID=\"7\"\n"));
        TOSDetails OD;
        GetOSDetails(OD);
        QCOMPARE(OSDescription(false, true, false, true), OD.OSVersionString);
        QVERIFY(OD.OSVersionString.startsWith(QStringLiteral("Version 7 (Kernel ")));
        QCOMPARE(OSDescription(true, false, false, false), QStringLiteral("Test OS"));
        QCOMPARE(OSDescription(true, false, true, false),
                 QStringLiteral("Test OS, ") + ArchitectureText(true));
        QCOMPARE(OSDescription(true, true, true, true), QStringLiteral("Test OS\n") + OD.OSVersionString +
                                                            QLatin1Char('\n') + ArchitectureText(true));
        QCOMPARE(OSDescription(false, false, false, true), QString());
    }
};

QTEST_GUILESS_MAIN(TestVersionInfo)
#include "test_versioninfo.moc"
