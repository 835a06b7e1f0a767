// What `cmake --install` puts in a staging folder: the programs, the helper and its installer in
// a folder of their own, the polkit action that names the installer, the desktop entry and icon.

#include "helperclient.h"
#include "helperinstaller.h"
#include "processrunner.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString BuildDir = QStringLiteral(DROVANA_TEST_BINARY_DIR);
const QString Prefix = QStringLiteral(DROVANA_TEST_INSTALL_PREFIX);
const QString HelperDir = Prefix + QStringLiteral("/libexec/drovana");
const QString PolicyFile =
    Prefix + QStringLiteral("/share/polkit-1/actions/com.quillbrook.DrovanaHelper.install.policy");
const QString PolkitDtd = QStringLiteral("/usr/share/polkit-1/policyconfig-1.dtd");

QByteArray ReadAll(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<missing>");
}

int ModeOf(const QString& Path) {
    struct stat S;
    return ::lstat(QFile::encodeName(Path).constData(), &S) == 0 ? int(S.st_mode) : -1;
}

} // namespace

class TestInstalledLayout : public QObject {
    Q_OBJECT

    QTemporaryDir FStage;

    QString Staged(const QString& Path) const { return FStage.path() + Path; }

private slots:
    void initTestCase() {
        QVERIFY(FStage.isValid());
        // Whatever the umask of whoever installs, the folders are 0755.
        const mode_t Umask = ::umask(0);
        TProcessRequest Request;
        Request.Program = QStringLiteral("cmake");
        Request.Arguments = {QStringLiteral("--install"), BuildDir};
        Request.Environment.insert(QStringLiteral("DESTDIR"), FStage.path());
        Request.TimeoutMs = 120000;
        const TProcessResult R = RunProcess(Request);
        ::umask(Umask);
        QVERIFY2(R.Succeeded(), QByteArray(R.Output + R.ErrorOutput).constData());
    }

    void filesAndModes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("mode");
        QTest::newRow("application") << Prefix + QStringLiteral("/bin/drovana") << 0100755;
        QTest::newRow("scan tool") << Prefix + QStringLiteral("/bin/wavelist") << 0100755;
        QTest::newRow("helper") << HelperDir + QStringLiteral("/com.quillbrook.DrovanaHelper") << 0100755;
        QTest::newRow("installer") << HelperDir + QStringLiteral("/drovana-helper-install") << 0100755;
        QTest::newRow("helper folder") << HelperDir << 040755;
        QTest::newRow("polkit action") << PolicyFile << 0100644;
        QTest::newRow("desktop entry")
            << Prefix + QStringLiteral("/share/applications/drovana.desktop") << 0100644;
        QTest::newRow("icon") << Prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/drovana.svg")
                              << 0100644;
    }
    void filesAndModes() {
        QFETCH(QString, path);
        QFETCH(int, mode);
        QCOMPARE(ModeOf(Staged(path)), mode);
        // Installed by root, root's: nobody else may change what pkexec runs.
        if (::geteuid() == 0)
            QCOMPARE(QFileInfo(Staged(path)).ownerId(), 0u);
    }

    // The installer accepts only the helper image it was built with.
    void theHelperIsInstalledAsBuilt() {
        QCOMPARE(ReadAll(Staged(HelperDir + QStringLiteral("/com.quillbrook.DrovanaHelper"))),
                 ReadAll(QStringLiteral(DROVANA_TEST_HELPER_PATH)));
    }

    // The installer reads no program image larger than its bound; the application and the helper
    // as built stay well below it, whatever the build.
    void theProgramsFitTheInstallersBound() {
        for (const QString& Program :
             QStringList{Prefix + QStringLiteral("/bin/drovana"),
                         HelperDir + QStringLiteral("/com.quillbrook.DrovanaHelper")}) {
            const qint64 Size = QFileInfo(Staged(Program)).size();
            QVERIFY2(Size > 0 && Size <= ProgramImageLimit / 2,
                     qPrintable(Program + QStringLiteral(": %1 bytes").arg(Size)));
        }
    }

    void thePolkitActionNamesTheInstaller() {
        const QByteArray Policy = ReadAll(Staged(PolicyFile));
        QVERIFY(
            Policy.contains(QByteArray("<annotate key=\"org.freedesktop.policykit.exec.path\">" +
                                       QFile::encodeName(HelperDir) + "/drovana-helper-install</annotate>")));
        QVERIFY(Policy.contains("<allow_active>auth_admin_keep</allow_active>"));
        QVERIFY(Policy.contains("Drovana's helper"));
        const QString Lint = TestSupport::FindProgram(QStringLiteral("xmllint"));
        DROVANA_REQUIRE(!Lint.isEmpty() && QFile::exists(PolkitDtd),
                        QStringLiteral("xmllint or the polkit action DTD is missing"));
        const TProcessResult R =
            RunProcess(Lint, {QStringLiteral("--noout"), QStringLiteral("--nonet"),
                              QStringLiteral("--dtdvalid"), PolkitDtd, Staged(PolicyFile)});
        QVERIFY2(R.Succeeded(), R.ErrorOutput.constData());
    }

    // Installed, the application runs the installed installer; in the build folder, its own.
    void theApplicationFindsItsInstaller() {
        QCOMPARE(HelperToolsFolder(Staged(Prefix + QStringLiteral("/bin"))), Staged(HelperDir));
        QCOMPARE(HelperToolsFolder(QFileInfo(QStringLiteral(DROVANA_TEST_HELPER_PATH)).path()),
                 QFileInfo(QStringLiteral(DROVANA_TEST_HELPER_PATH)).path());
    }
};

QTEST_GUILESS_MAIN(TestInstalledLayout)
#include "test_installedlayout.moc"
