// The installer, run by the application's own client through a stand-in pkexec, into a
// temporary root; a stand-in systemctl in that root notes what it is asked. The installer is also
// run as root directly with hostile settings and planted links, and with PKEXEC_UID set (then in a
// mount namespace where the real system is read-only, so that nothing can reach it).

#include "helperclient.h"
#include "messageport.h"
#include "processrunner.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString Label = QStringLiteral("com.quillbrook.DrovanaHelper");
const QString HelperProgram = QStringLiteral(DROVANA_TEST_HELPER_PATH);
const QString InstallerProgram = QStringLiteral(DROVANA_TEST_INSTALLER_PATH);
const QString InstalledHelper = QStringLiteral("/usr/local/libexec/com.quillbrook.DrovanaHelper");
const QString ClientRecord = QStringLiteral("/etc/com.quillbrook.DrovanaHelper/authorized-client");
const QString SocketUnit = QStringLiteral("/etc/systemd/system/com.quillbrook.DrovanaHelper.socket");
const QString ServiceUnit = QStringLiteral("/etc/systemd/system/com.quillbrook.DrovanaHelper.service");
const QString HelperPidFile = QStringLiteral("/run/com.quillbrook.DrovanaHelper.pid");
const QString Refused = QStringLiteral("is not the helper that was built with this installer");

QByteArray ReadAll(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<missing>");
}

// The lines that a stand-in has noted in a file so far; none while it has noted nothing.
QStringList LinesOf(const QString& Path) {
    if (!QFile::exists(Path))
        return {};
    return QString::fromUtf8(ReadAll(Path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void WriteScript(const QString& Path, const QByteArray& Text) {
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    File.write(Text);
    File.close();
    QVERIFY(File.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// Every name below Folder (links not followed) with its kind, mode and content: two equal
// snapshots mean nothing was added, removed, changed or written through a link.
QStringList Snapshot(const QString& Folder, const QStringList& Only = {}) {
    QStringList Result;
    QDirIterator It(Folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QString Path = It.next();
        const QString Name = Path.mid(Folder.size());
        if (!Only.isEmpty() &&
            std::none_of(Only.begin(), Only.end(), [&Name](const QString& O) { return Name.startsWith(O); }))
            continue;
        const QFileInfo Info(Path);
        QString Line = Name + QStringLiteral(" %1").arg(int(Info.permissions()), 0, 16);
        if (Info.isSymLink())
            Line += QStringLiteral(" -> ") + Info.symLinkTarget();
        else if (Info.isFile())
            Line += QStringLiteral(" ") +
                    QString::fromLatin1(
                        QCryptographicHash::hash(ReadAll(Path), QCryptographicHash::Sha256).toHex());
        Result << Line;
    }
    Result.sort();
    return Result;
}

int ModeOf(const QString& Path) {
    struct stat S;
    return ::lstat(QFile::encodeName(Path).constData(), &S) == 0 ? int(S.st_mode) : -1;
}

// Waits for a process that the installer detached; the test is its subreaper, so it ends here.
int WaitForExit(pid_t Pid, int TimeoutMs) {
    QElapsedTimer Clock;
    Clock.start();
    while (Clock.elapsed() < TimeoutMs) {
        int Status = 0;
        const pid_t Done = ::waitpid(Pid, &Status, WNOHANG);
        if (Done == Pid)
            return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
        QThread::msleep(20);
    }
    return -1;
}

// Root's memory for one installation: two program images and a little more.
constexpr qint64 InstallerMemoryKb = 1 << 20;

// What a run of the installer came to, watched for its time and memory.
struct TWatchedRun {
    int ExitStatus = -1;
    QByteArray ErrorOutput;
    // Stopped for running longer than its time or holding more than InstallerMemoryKb.
    bool Stopped = false;
    qint64 PeakKb = 0;
};

// The installer run as root directly, stopped once it has run for TimeoutMs or holds more than
// InstallerMemoryKb, so that a fault neither hangs the test nor takes the machine's memory.
TWatchedRun RunWatched(const QStringList& Arguments, int TimeoutMs = 60000) {
    TWatchedRun Run;
    QProcess Installer;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.remove(QStringLiteral("PKEXEC_UID"));
    Installer.setProcessEnvironment(Environment);
    Installer.start(InstallerProgram, Arguments);
    if (!Installer.waitForStarted(10000))
        return Run;
    const QString Status = QStringLiteral("/proc/%1/status").arg(Installer.processId());
    QElapsedTimer Clock;
    Clock.start();
    while (!Installer.waitForFinished(20)) {
        const QByteArray Text = ReadAll(Status);
        const qsizetype At = Text.indexOf("\nVmRSS:");
        if (At >= 0)
            Run.PeakKb = std::max(Run.PeakKb, Text.mid(At + 7, Text.indexOf('\n', At + 1) - At - 7)
                                                  .simplified()
                                                  .split(' ')
                                                  .first()
                                                  .toLongLong());
        if (Run.PeakKb > InstallerMemoryKb || Clock.elapsed() > TimeoutMs) {
            Run.Stopped = true;
            Installer.kill();
            Installer.waitForFinished(10000);
            break;
        }
    }
    Run.ErrorOutput = Installer.readAllStandardError();
    if (!Run.Stopped && Installer.exitStatus() == QProcess::NormalExit)
        Run.ExitStatus = Installer.exitCode();
    return Run;
}

// A file at Path that is no program: a sparse file of 4 GB ("sparse"), a FIFO ("fifo") or a
// link to /dev/zero ("link"); "zero" is /dev/zero itself. Returns its path, '' when it could not
// be made.
QString MakeOddFile(const QString& Kind, const QString& Path) {
    const QByteArray Name = QFile::encodeName(Path);
    if (Kind == QLatin1String("zero"))
        return QStringLiteral("/dev/zero");
    if (Kind == QLatin1String("fifo"))
        return ::mkfifo(Name.constData(), 0755) == 0 ? Path : QString();
    if (Kind == QLatin1String("link"))
        return QFile::link(QStringLiteral("/dev/zero"), Path) ? Path : QString();
    QFile File(Path);
    return File.open(QIODevice::WriteOnly) && File.resize(qint64(4) << 30) &&
                   ::chmod(Name.constData(), 0755) == 0
               ? Path
               : QString();
}

} // namespace

class TestHelperInstaller : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    // Programs and folders that another user may reach.
    QTemporaryDir FShared;
    QString FRoot;
    QStringList FLog;
    THelperClient FClient;

    QString InRoot(const QString& Path) const { return FRoot + Path; }

    // A fresh root; with a service manager, its systemctl is the stand-in.
    void NewRoot(const QString& Name, bool Systemd = false) {
        FRoot = FDir.filePath(Name);
        QVERIFY(QDir().mkpath(FRoot));
        qputenv("DROVANA_TEST_ROOT", FRoot.toUtf8());
        qputenv("DROVANA_MESSAGE_PORT_DIR", InRoot(QStringLiteral("/run")).toUtf8());
        if (Systemd) {
            QVERIFY(QDir().mkpath(InRoot(QStringLiteral("/run/systemd/system"))));
            QVERIFY(QDir().mkpath(InRoot(QStringLiteral("/usr/bin"))));
            QVERIFY(QFile::copy(FDir.filePath(QStringLiteral("systemctl")),
                                InRoot(QStringLiteral("/usr/bin/systemctl"))));
        }
    }

    QStringList SystemctlCalls() { return LinesOf(FDir.filePath(QStringLiteral("systemctl.log"))); }

    // The pid that File in the test root names; 0 when there is none.
    pid_t PidIn(const QString& File) const { return pid_t(TestSupport::NumberInFile(InRoot(File))); }

    // The installer run as root directly, into the test root, for the test's own user.
    TProcessResult RunInstaller(const QString& Client, const QString& Helper, bool WithUser = true) {
        TProcessRequest Request;
        Request.Program = InstallerProgram;
        Request.Arguments = {QStringLiteral("--client"), Client, QStringLiteral("--helper"), Helper,
                             QStringLiteral("--root"),   FRoot};
        if (WithUser)
            Request.Arguments << QStringLiteral("--user") << QString::number(::getuid());
        Request.UnsetEnvironment << QStringLiteral("PKEXEC_UID");
        return RunProcess(Request);
    }

    // Program run as pkexec runs it for the test's user, in a mount namespace where the real
    // system is read-only and /run is empty: a refusal that did not happen cannot reach it.
    TProcessResult RunThroughPkexec(const QString& Program, const QStringList& Arguments) {
        TProcessRequest Request;
        Request.Program = QStringLiteral("unshare");
        Request.Arguments = QStringList{QStringLiteral("--mount"),
                                        QStringLiteral("--propagation"),
                                        QStringLiteral("private"),
                                        QStringLiteral("/bin/sh"),
                                        QStringLiteral("-c"),
                                        QStringLiteral("for d in /usr /etc /var; do mount --bind $d $d && "
                                                       "mount -o remount,bind,ro $d || exit 99; done && "
                                                       "mount -t tmpfs tmpfs /run && exec \"$@\""),
                                        QStringLiteral("guard"),
                                        Program} +
                            Arguments;
        Request.Environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(::getuid()));
        return RunProcess(Request);
    }

    // The installer run as root directly by a caller with umask 000, a file size limit of 100
    // blocks, limits of 7 processes and 11 pending signals (the hard limits too with HardLimit),
    // some signals blocked and SIGTERM ignored.
    TProcessResult RunHostile(const QStringList& Arguments, bool HardLimit) {
        return RunProcess(
            QStringLiteral("/usr/bin/python3"),
            QStringList{
                QStringLiteral("-c"),
                QStringLiteral(
                    "import os, resource, signal, sys\n"
                    "os.umask(0)\n"
                    "hard = 102400 if sys.argv[1] == 'hard' else resource.RLIM_INFINITY\n"
                    "resource.setrlimit(resource.RLIMIT_FSIZE, (102400, hard))\n"
                    "for limit, value in ((resource.RLIMIT_NPROC, 7), (resource.RLIMIT_SIGPENDING, 11)):\n"
                    "    kept = resource.getrlimit(limit)[1]\n"
                    "    resource.setrlimit(limit, (value, value if sys.argv[1] == 'hard' else kept))\n"
                    "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1, signal.SIGHUP})\n"
                    "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                    "os.environ.pop('PKEXEC_UID', None)\n"
                    "os.execv(sys.argv[2], sys.argv[2:])\n"),
                HardLimit ? QStringLiteral("hard") : QStringLiteral("soft"), InstallerProgram} +
                Arguments);
    }

    // Whether root may raise its hard limits here (CAP_SYS_RESOURCE): a container may deny it.
    static bool MayRaiseHardLimits() {
        const QByteArray Status = ReadAll(QStringLiteral("/proc/self/status"));
        const qsizetype At = Status.indexOf("\nCapEff:\t");
        bool Ok = false;
        const qulonglong Caps = Status.mid(At + 9, 16).toULongLong(&Ok, 16);
        return At >= 0 && Ok && (Caps & (1ULL << 24));
    }

    // The run ended by itself, within its time and memory, refusing with Complaint and having put
    // nothing in place.
    void VerifyRefusedInTime(const TWatchedRun& R, const QString& Complaint) {
        QVERIFY2(!R.Stopped, qPrintable(QStringLiteral("stopped, holding %1 kB").arg(R.PeakKb)));
        QCOMPARE(R.ExitStatus, 1);
        QVERIFY2(QString::fromUtf8(R.ErrorOutput).contains(Complaint), R.ErrorOutput.constData());
        QCOMPARE(Snapshot(FRoot), QStringList());
    }

    QStringList DirectArguments(const QString& Client = QString()) const {
        return {QStringLiteral("--client"), Client.isEmpty() ? FClient.ClientExecutable : Client,
                QStringLiteral("--user"),   QString::number(::getuid()),
                QStringLiteral("--root"),   FRoot};
    }

    // A program that is not the helper, carrying the helper's two property lists.
    QString Forged() {
        const QString Result = FDir.filePath(QStringLiteral("forged"));
        if (QFile::exists(Result))
            return Result;
        QStringList Arguments;
        for (const QString& Section : {QStringLiteral("__info_plist"), QStringLiteral("__launchd_plist")}) {
            const QString Saved = FDir.filePath(Section);
            if (!RunProcess(QStringLiteral("objcopy"),
                            {QStringLiteral("--dump-section"), Section + QLatin1Char('=') + Saved,
                             HelperProgram, FDir.filePath(QStringLiteral("scratch"))})
                     .Succeeded())
                return QString();
            Arguments << QStringLiteral("--add-section") << Section + QLatin1Char('=') + Saved;
        }
        Arguments << QStringLiteral("/usr/bin/true") << Result;
        return RunProcess(QStringLiteral("objcopy"), Arguments).Succeeded() ? Result : QString();
    }

    // A copy of Program whose property list Section says Plist instead.
    QString Altered(const QString& Program, const char* Section, const QByteArray& Plist) {
        static int Count = 0;
        const QString PlistFile = FDir.filePath(QStringLiteral("plist-%1.xml").arg(++Count));
        const QString Result = FDir.filePath(QStringLiteral("altered-%1").arg(Count));
        QFile File(PlistFile);
        File.open(QIODevice::WriteOnly);
        File.write(Plist);
        File.close();
        const QString S = QLatin1String(Section);
        const TProcessResult R =
            RunProcess(QStringLiteral("objcopy"),
                       {QStringLiteral("--remove-section"), S, QStringLiteral("--add-section"),
                        S + QLatin1Char('=') + PlistFile, Program, Result});
        return R.Succeeded() ? Result : QString();
    }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(::geteuid() == 0, QStringLiteral("the installer runs as root"));
        DROVANA_REQUIRE(!TestSupport::FindProgram(QStringLiteral("objcopy")).isEmpty(),
                        QStringLiteral("objcopy is missing"));
        QVERIFY(FDir.isValid());
        // Helpers that the installer detaches become children of this test, which then collects them.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        const QString Bin = FDir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(Bin));
        const QByteArray Logs = FDir.path().toUtf8();
        // pkexec runs the installer as root; the stand-in does it as root directly would, naming
        // the user and the test root itself, since through pkexec the installer takes neither.
        WriteScript(Bin + QStringLiteral("/pkexec"),
                    "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + Logs +
                        "/pkexec.log'\n"
                        "unset PKEXEC_UID\n"
                        "exec \"$@\" --user \"$(id -u)\" --root \"$DROVANA_TEST_ROOT\"\n");
        // systemctl notes what it is asked; "restart" activates the socket that the installer's
        // units describe, as the service manager would. While the root holds "systemctl-fails",
        // everything but "daemon-reload" fails.
        const QByteArray Activator = QFile::encodeName(qEnvironmentVariable("DROVANA_SOURCE_DIR") +
                                                       "/tests/helper/socketactivator.py");
        QVERIFY(QFile::exists(QString::fromUtf8(Activator)));
        WriteScript(FDir.filePath(QStringLiteral("systemctl")),
                    "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + Logs +
                        "/systemctl.log'\n"
                        "[ \"$1\" != daemon-reload ] && [ -e \"$DROVANA_TEST_ROOT/systemctl-fails\" ] && "
                        "{ echo 'unit refused' >&2; exit 1; }\n"
                        "[ \"$1\" = restart ] || exit 0\n"
                        "/usr/bin/python3 '" +
                        Activator + "' \"$DROVANA_TEST_ROOT\" " + Label.toUtf8() +
                        " </dev/null >/dev/null 2>>'" + Logs +
                        "/activator.err' &\n"
                        "for i in $(seq 200); do [ -s \"$DROVANA_TEST_ROOT/activator.ready\" ] && exit 0; "
                        "sleep 0.05; done\nexit 1\n");
        qputenv("PATH", Bin.toUtf8() + ":" + qgetenv("PATH"));
        // A folder that the user nobody may read, and one that only root may.
        QVERIFY(FShared.isValid());
        const QString Open = FShared.filePath(QStringLiteral("open"));
        const QString Closed = FShared.filePath(QStringLiteral("closed"));
        QVERIFY(QDir().mkpath(Open) && QDir().mkpath(Closed));
        QVERIFY(QFile::copy(FClient.ClientExecutable, Closed + QStringLiteral("/drovana")));
        QVERIFY(QFile::copy(FClient.ClientExecutable, Open + QStringLiteral("/drovana")));
        QVERIFY(QFile::copy(QStringLiteral("/usr/bin/true"), Open + QStringLiteral("/true")));
        for (const QString& Folder : {FShared.path(), Open})
            QCOMPARE(::chmod(QFile::encodeName(Folder).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(Closed).constData(), 0700), 0);
        FClient.HelperExecutable = HelperProgram;
        FClient.InstallerExecutable = InstallerProgram;
        FClient.SetLog([this](const QString& M, bool) { FLog << M; });
    }

    int PkexecCalls() { return int(ReadAll(FDir.filePath(QStringLiteral("pkexec.log"))).count('\n')); }

    // What the socket activation of a test root noted: "started PID" and "ended PID STATUS".
    QStringList Activations() { return LinesOf(InRoot(QStringLiteral("/activations"))); }

    // The helper that the installer started directly, and the socket activation with the helper
    // it started, are stopped after each test (as the service manager stops its units).
    void cleanup() {
        if (FRoot.isEmpty())
            return;
        for (const QString& PidFile : {HelperPidFile, QStringLiteral("/activator.ready")}) {
            const pid_t Pid = PidIn(PidFile);
            if (Pid <= 0 || !QFile::exists(QStringLiteral("/proc/%1").arg(Pid)))
                continue;
            ::kill(Pid, SIGTERM);
            if (WaitForExit(Pid, 5000) < 0) {
                ::kill(Pid, SIGKILL);
                WaitForExit(Pid, 5000);
            }
        }
        // The helper of the activation, once it ended, is collected here too.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        FRoot.clear();
    }

    void init() {
        FLog.clear();
        QFile::remove(FDir.filePath(QStringLiteral("systemctl.log")));
    }

    void installsAndStartsTheHelperWithoutSystemd() {
        NewRoot(QStringLiteral("plain"));
        // Nothing answers: the client waits, installs, and then reaches the new helper.
        QVERIFY(FClient.ConnectHelperTool());
        QCOMPARE(FLog.mid(FLog.size() - 2), QStringList({QStringLiteral(" -> Helper Tool is not Responding"),
                                                         QStringLiteral("Helper Tool installed")}));
        QCOMPARE(FClient.GetHelperVersion(), QStringLiteral("v.1.0"));

        const QString Installed = InRoot(QStringLiteral("/usr/local/libexec/com.quillbrook.DrovanaHelper"));
        QCOMPARE(ReadAll(Installed), ReadAll(HelperProgram));
        QCOMPARE(QFileInfo(Installed).permissions() & 0x0777, QFileDevice::Permissions(0x0755));
        QCOMPARE(ReadAll(InRoot(QStringLiteral("/etc/com.quillbrook.DrovanaHelper/authorized-client"))),
                 "# The program that com.quillbrook.DrovanaHelper answers, and the user who runs "
                 "it.\nExecutable=" +
                     QFile::encodeName(FClient.ClientExecutable) +
                     "\nUser=" + QByteArray::number(::getuid()) + "\n");
        QVERIFY(ReadAll(InRoot(QStringLiteral("/etc/systemd/system/com.quillbrook.DrovanaHelper.socket")))
                    .contains("ListenSequentialPacket=/run/com.quillbrook.DrovanaHelper.sock\n"));
        QVERIFY(ReadAll(InRoot(QStringLiteral("/etc/systemd/system/com.quillbrook.DrovanaHelper.service")))
                    .contains("ExecStart=/usr/local/libexec/com.quillbrook.DrovanaHelper\n"));
        QVERIFY(QFile::exists(InRoot(QStringLiteral("/var/log/Drovana.stdout"))));
        QVERIFY(QFile::exists(InRoot(QStringLiteral("/var/log/Drovana.stderr"))));
        QVERIFY(SystemctlCalls().isEmpty());
        const pid_t First = PidIn(HelperPidFile);
        QVERIFY(First > 0);
        QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(First)), Installed);

        // Installing again replaces the running helper.
        QVERIFY(FClient.InstallHelperTool());
        QCOMPARE(WaitForExit(First, 5000), 0);
        const pid_t Second = PidIn(HelperPidFile);
        QVERIFY(Second > 0 && Second != First);
        // Nothing would start a directly started helper again, so QUITHELPER does not end it.
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("QUITHELPER")),
                 QStringLiteral("Quiting Helper Tool"));
        QCOMPARE(WaitForExit(Second, 2500), -1);
        QCOMPARE(FClient.GetHelperVersion(), QStringLiteral("v.1.0"));
        QVERIFY(ReadAll(FDir.filePath(QStringLiteral("pkexec.log")))
                    .startsWith(QByteArray(InstallerProgram.toUtf8() + " --client " +
                                           QFile::encodeName(FClient.ClientExecutable) + "\n")));
    }

    void enablesTheUnitsUnderSystemd() {
        NewRoot(QStringLiteral("systemd"), true);
        QVERIFY(FClient.InstallHelperTool());
        QCOMPARE(
            SystemctlCalls(),
            QStringList(
                {QStringLiteral("daemon-reload"),
                 QStringLiteral(
                     "enable com.quillbrook.DrovanaHelper.socket com.quillbrook.DrovanaHelper.service"),
                 QStringLiteral(
                     "restart com.quillbrook.DrovanaHelper.socket com.quillbrook.DrovanaHelper.service")}));
        QVERIFY(!QFile::exists(InRoot(HelperPidFile)));
        // The socket is the client's user's alone; the first request starts the helper.
        const QFileInfo Socket(InRoot(QStringLiteral("/run/com.quillbrook.DrovanaHelper.sock")));
        QCOMPARE(Socket.ownerId(), ::getuid());
        QCOMPARE(Socket.permissions() & 0x0777, QFileDevice::Permissions(0x0600));
        QVERIFY(Activations().isEmpty());
        QCOMPARE(FClient.GetHelperVersion(), QStringLiteral("v.1.0"));
        QCOMPARE(Activations().size(), 1);
    }

    // Start the application, quit it, start it again: the helper is installed once, and the
    // second start finds it at once, with or without a service manager to start it again.
    void startQuitStartInstallsOnce_data() {
        QTest::addColumn<bool>("systemd");
        QTest::newRow("started directly") << false;
        QTest::newRow("socket activation") << true;
    }
    void startQuitStartInstallsOnce() {
        QFETCH(bool, systemd);
        NewRoot(systemd ? QStringLiteral("again-systemd") : QStringLiteral("again-direct"), systemd);
        const int Asked = PkexecCalls();

        QVERIFY(FClient.ConnectHelperTool());
        QCOMPARE(PkexecCalls(), Asked + 1);
        FClient.SendHelperMessage(QStringLiteral("CLEARLIST"));
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("NEWLIST\nCOUNT=1\nURL0=127.0.0.1\nSSHUSERNAME0=\n"
                                                          "SSHPASSWORD0=FALSE\n")),
                 QStringLiteral("LIST UPDATED: Counted 1 entries"));
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("QUITHELPER")),
                 QStringLiteral("Quiting Helper Tool"));
        if (systemd) {
            // The helper ends at the end of its cycle; its socket stays with the service manager.
            QTRY_VERIFY_WITH_TIMEOUT(Activations().size() == 2, 5000);
            QVERIFY2(Activations().last().endsWith(QLatin1String(" 0")), qPrintable(Activations().last()));
        }

        FLog.clear();
        QVERIFY(FClient.ConnectHelperTool());
        QCOMPARE(PkexecCalls(), Asked + 1);
        QVERIFY2(FLog.isEmpty(), qPrintable(FLog.join(QLatin1Char('\n'))));
        // Either way the helper starts over with an empty list.
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("LISTSTATUS")), QStringLiteral("EMPTY LIST"));
        if (systemd)
            QVERIFY(Activations().size() == 3 && Activations().last().startsWith(QLatin1String("started")));
    }

    void unitsPassSystemdVerification() {
        const QString Analyze = TestSupport::FindProgram(QStringLiteral("systemd-analyze"));
        DROVANA_REQUIRE(!Analyze.isEmpty(), QStringLiteral("systemd-analyze is missing"));
        NewRoot(QStringLiteral("verify"), true);
        QVERIFY(FClient.InstallHelperTool());
        // The system's own units (sockets.target and the rest) are looked up inside the root.
        QVERIFY(QDir().mkpath(InRoot(QStringLiteral("/usr/lib/systemd"))));
        QVERIFY(QFile::link(QStringLiteral("/usr/lib/systemd/system"),
                            InRoot(QStringLiteral("/usr/lib/systemd/system"))));
        const TProcessResult R =
            RunProcess(Analyze, {QStringLiteral("verify"), QStringLiteral("--root=") + FRoot,
                                 QStringLiteral("/etc/systemd/system/com.quillbrook.DrovanaHelper.socket"),
                                 QStringLiteral("/etc/systemd/system/com.quillbrook.DrovanaHelper.service")});
        QStringList Complaints;
        for (const QString& Line :
             QString::fromUtf8(R.Output + R.ErrorOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!Line.startsWith(QLatin1String("Failed to resolve symlink")))
                Complaints << Line;
        QVERIFY2(R.Succeeded() && Complaints.isEmpty(), qPrintable(Complaints.join(QLatin1Char('\n'))));
    }

    void refusals_data() {
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("helper");
        QTest::addColumn<bool>("withUser");
        QTest::addColumn<QString>("complaint");
        const QString Self = FClient.ClientExecutable;
        const QByteArray Head = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
        const QByteArray Job =
            "<key>ProgramArguments</key><array><string>x</string></array><key>RunAtLoad</key><true/>"
            "<key>StandardOutPath</key><string>/var/log/o</string>"
            "<key>StandardErrorPath</key><string>/var/log/e</string>";
        QTest::newRow("client without a list") << QStringLiteral("/usr/bin/true") << HelperProgram << true
                                               << QStringLiteral("carries no Info property list");
        QTest::newRow("another application")
            << Altered(Self, "__info_plist",
                       Head +
                           "<key>CFBundleIdentifier</key><string>com.Example.Other</string>"
                           "<key>SMPrivilegedExecutables</key><dict><key>com.quillbrook.DrovanaHelper</key>"
                           "<string>identifier "
                           "&quot;com.quillbrook.DrovanaHelper&quot;</string></dict></dict></plist>")
            << HelperProgram << true << QStringLiteral("is not an authorised client");
        QTest::newRow("application naming another helper")
            << Altered(Self, "__info_plist",
                       Head +
                           "<key>CFBundleIdentifier</key><string>com.Quillbrook.Drovana</string>"
                           "<key>SMPrivilegedExecutables</key><dict><key>com.quillbrook.DrovanaHelper</key>"
                           "<string>identifier &quot;com.example.Other&quot;</string></dict></dict></plist>")
            << HelperProgram << true << QStringLiteral("as its privileged helper");
        QTest::newRow("helper under another label")
            << Self
            << Altered(
                   HelperProgram, "__launchd_plist",
                   Head +
                       "<key>Label</key><string>com.quillbrook.Other</string><key>MachServices</key><dict>"
                       "<key>com.quillbrook.Other</key><true/></dict>" +
                       Job + "</dict></plist>")
            << true << QStringLiteral("must both be");
        QTest::newRow("helper with a second port")
            << Self
            << Altered(
                   HelperProgram, "__launchd_plist",
                   Head +
                       "<key>Label</key><string>com.quillbrook.DrovanaHelper</string><key>MachServices</key>"
                       "<dict><key>com.quillbrook.DrovanaHelper</key><true/><key>other</key><true/></dict>" +
                       Job + "</dict></plist>")
            << true << QStringLiteral("exactly one message port");
        QTest::newRow("helper with relative log")
            << Self
            << Altered(
                   HelperProgram, "__launchd_plist",
                   Head +
                       "<key>Label</key><string>com.quillbrook.DrovanaHelper</string><key>MachServices</key>"
                       "<dict><key>com.quillbrook.DrovanaHelper</key><true/></dict>"
                       "<key>StandardOutPath</key><string>log</string>"
                       "<key>StandardErrorPath</key><string>/var/log/e</string></dict></plist>")
            << true << QStringLiteral("absolute paths");
        // Root appends to the helper's output files: only plain names in /var/log/ are taken.
        for (const char* Log : {"/etc/shadow", "/etc/sudoers.d/drovana", "/var/log/../../etc/shadow",
                                "/var/log/sub/Drovana.stderr", "/var/log/", "/var/log/.."}) {
            QTest::newRow(Log) << Self
                               << Altered(HelperProgram, "__launchd_plist",
                                          Head +
                                              "<key>Label</key><string>com.quillbrook.DrovanaHelper</string>"
                                              "<key>MachServices</key>"
                                              "<dict><key>com.quillbrook.DrovanaHelper</key><true/></dict>"
                                              "<key>StandardOutPath</key><string>/var/log/o</string>"
                                              "<key>StandardErrorPath</key><string>" +
                                              QByteArray(Log) + "</string></dict></plist>")
                               << true << QStringLiteral("plain files in /var/log/");
        }
        QTest::newRow("no helper") << Self << FDir.filePath(QStringLiteral("missing")) << true
                                   << QStringLiteral("There is no helper");
        QTest::newRow("not through pkexec, no user")
            << Self << HelperProgram << false << QStringLiteral("through pkexec");
    }

    void refusals() {
        QFETCH(QString, client);
        QFETCH(QString, helper);
        QFETCH(bool, withUser);
        QFETCH(QString, complaint);
        QVERIFY(!client.isEmpty() && !helper.isEmpty());
        static int Count = 0;
        NewRoot(QStringLiteral("refused-%1").arg(++Count));
        const TProcessResult R = RunInstaller(client, helper, withUser);
        QCOMPARE(R.ExitStatus, 1);
        QVERIFY2(QString::fromUtf8(R.ErrorOutput).contains(complaint), R.ErrorOutput.constData());
        // Nothing was put in place.
        QCOMPARE(QDir(FRoot).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // A client that is no program is refused at once: nothing of it is read, so it neither
    // hangs the installer nor fills its memory.
    void clientsThatAreNoProgramsAreRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("complaint");
        QTest::newRow("sparse file of 4 GB")
            << QStringLiteral("sparse") << QStringLiteral("is larger than 256 MB");
        QTest::newRow("FIFO") << QStringLiteral("fifo") << QStringLiteral("is not a plain file");
        QTest::newRow("/dev/zero") << QStringLiteral("zero") << QStringLiteral("is not a plain file");
        QTest::newRow("link to /dev/zero") << QStringLiteral("link") << QStringLiteral("is a symbolic link");
    }
    void clientsThatAreNoProgramsAreRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, complaint);
        static int Count = 0;
        NewRoot(QStringLiteral("odd-client-%1").arg(++Count));
        const QString Client = MakeOddFile(kind, FDir.filePath(QStringLiteral("odd-%1").arg(Count)));
        QVERIFY(!Client.isEmpty());
        const TWatchedRun R = RunWatched(DirectArguments(Client));
        if (Client.startsWith(FDir.path()))
            QFile::remove(Client);
        VerifyRefusedInTime(R, complaint);
    }

    // A client checked by its name and replaced before it is read, at the moment the installer
    // opens the helper's image: what is read is the file that was checked, or nothing.
    void aClientReplacedAfterItsCheckIsNotRead_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("complaint");
        QTest::newRow("by a FIFO") << QStringLiteral("fifo") << QStringLiteral("is not a plain file");
        QTest::newRow("by a link to /dev/zero")
            << QStringLiteral("link") << QStringLiteral("is a symbolic link");
    }
    void aClientReplacedAfterItsCheckIsNotRead() {
        QFETCH(QString, kind);
        QFETCH(QString, complaint);
        const QString Swapper =
            qEnvironmentVariable("DROVANA_SOURCE_DIR") + QStringLiteral("/tests/helper/swaponopen.py");
        QVERIFY(QFile::exists(Swapper));
        static int Count = 0;
        NewRoot(QStringLiteral("replaced-%1").arg(++Count));
        const QString Folder = FDir.filePath(QStringLiteral("replacing-%1").arg(Count));
        QVERIFY(QDir().mkpath(Folder));
        const QString Client = Folder + QStringLiteral("/client");
        const QString Helper = Folder + QStringLiteral("/helper");
        QVERIFY(QFile::copy(FClient.ClientExecutable, Client));
        QVERIFY(QFile::copy(HelperProgram, Helper));
        const QString Replacement = MakeOddFile(kind, Folder + QStringLiteral("/replacement"));
        QVERIFY(!Replacement.isEmpty());

        QProcess Swap;
        Swap.start(QStringLiteral("/usr/bin/python3"), {Swapper, Helper, Replacement, Client});
        QVERIFY(Swap.waitForStarted(10000));
        QVERIFY(Swap.waitForReadyRead(30000));
        const QByteArray Ready = Swap.readLine().trimmed();
        DROVANA_REQUIRE(Ready == "ready", QStringLiteral("fanotify's permission events are needed: ") +
                                              QString::fromUtf8(Ready));
        const TWatchedRun R =
            RunWatched(QStringList{QStringLiteral("--helper"), Helper} + DirectArguments(Client));
        QVERIFY(Swap.waitForFinished(10000));
        QCOMPARE(Swap.readAll().trimmed(), QByteArray("swapped"));
        VerifyRefusedInTime(R, complaint);
    }

    // The user names the application: whether a file exists where they may not look is not
    // told, and nothing of it is read. The installer opens it as that user.
    void whatTheUserCannotReadIsNotTold_data() {
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("complaint");
        const QString Open = FShared.filePath(QStringLiteral("open"));
        const QString Closed = FShared.filePath(QStringLiteral("closed"));
        const QString Unreadable = QStringLiteral("The application is missing or its user cannot read it: ");
        for (const QString& Client :
             QStringList{Closed + QStringLiteral("/drovana"), Closed + QStringLiteral("/nothing"),
                         Open + QStringLiteral("/nothing")})
            QTest::newRow(qPrintable(Client.mid(FShared.path().size()))) << Client << Unreadable + Client;
        QTest::newRow("a file the user can read")
            << Open + QStringLiteral("/true") << Open + QStringLiteral("/true carries no Info property list");
    }
    void whatTheUserCannotReadIsNotTold() {
        QFETCH(QString, client);
        QFETCH(QString, complaint);
        DROVANA_REQUIRE(::getpwuid(65534), QStringLiteral("the user nobody (65534) is missing"));
        static int Count = 0;
        NewRoot(QStringLiteral("unreadable-%1").arg(++Count));
        QStringList Arguments = DirectArguments(client);
        Arguments[3] = QStringLiteral("65534");
        const TProcessResult R = RunProcess(InstallerProgram, Arguments);
        QCOMPARE(R.ExitStatus, 1);
        QCOMPARE(QString::fromUtf8(R.ErrorOutput), complaint + QLatin1Char('\n'));
        QCOMPARE(Snapshot(FRoot), QStringList());
    }

    // Root appends the helper's output to its log files: one with a second name (a hard link,
    // which may lead to any file of that file system) is refused, and that file is not written.
    void aLogWithASecondNameIsRefused_data() {
        QTest::addColumn<QString>("log");
        QTest::newRow("output log") << QStringLiteral("/var/log/Drovana.stdout");
        QTest::newRow("error log") << QStringLiteral("/var/log/Drovana.stderr");
    }
    void aLogWithASecondNameIsRefused() {
        QFETCH(QString, log);
        static int Count = 0;
        NewRoot(QStringLiteral("linked-log-%1").arg(++Count));
        QVERIFY(QDir().mkpath(InRoot(QStringLiteral("/var/log"))));
        const QString Victim = InRoot(QStringLiteral("/victim"));
        QFile File(Victim);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write("untouched\n");
        File.close();
        QCOMPARE(::link(QFile::encodeName(Victim).constData(), QFile::encodeName(InRoot(log)).constData()),
                 0);

        const TProcessResult R = RunProcess(InstallerProgram, DirectArguments());
        QCOMPARE(R.ExitStatus, 1);
        QVERIFY2(R.ErrorOutput.contains("it has more than one name"), R.ErrorOutput.constData());
        QCOMPARE(ReadAll(Victim), QByteArray("untouched\n"));
        QCOMPARE(Snapshot(FRoot, {QStringLiteral("/usr"), QStringLiteral("/etc")}), QStringList());
        QVERIFY(!QFile::exists(InRoot(HelperPidFile)));
    }

    // Any program with the helper's two property lists copied in, whoever asks to install it.
    void aForgedImageIsRefused_data() {
        QTest::addColumn<bool>("throughPkexec");
        QTest::newRow("as root") << false;
        QTest::newRow("through pkexec, beside the installer") << true;
    }
    void aForgedImageIsRefused() {
        QFETCH(bool, throughPkexec);
        const QString Image = Forged();
        QVERIFY(!Image.isEmpty());
        NewRoot(throughPkexec ? QStringLiteral("forged-pkexec") : QStringLiteral("forged-root"));
        const QStringList Before = Snapshot(FRoot);
        TProcessResult R;
        if (throughPkexec) {
            // A copy of the installer, with the forged image where it takes the helper from.
            const QString Folder = FDir.filePath(QStringLiteral("forged-tools"));
            QVERIFY(QDir().mkpath(Folder));
            QVERIFY(QFile::copy(InstallerProgram, Folder + QStringLiteral("/drovana-helper-install")));
            QVERIFY(QFile::copy(Image, Folder + QLatin1Char('/') + Label));
            R = RunThroughPkexec(Folder + QStringLiteral("/drovana-helper-install"),
                                 {QStringLiteral("--client"), FClient.ClientExecutable});
            QFile::remove(Folder + QStringLiteral("/drovana-helper-install"));
            QFile::remove(Folder + QLatin1Char('/') + Label);
            QDir().rmdir(Folder);
        } else {
            R = RunInstaller(FClient.ClientExecutable, Image);
        }
        QCOMPARE(R.ExitStatus, 1);
        QVERIFY2(QString::fromUtf8(R.ErrorOutput).contains(Refused), R.ErrorOutput.constData());
        QCOMPARE(Snapshot(FRoot), Before);
    }

    // Through pkexec the caller chooses neither the image nor the tree nor the user.
    void optionsAreRefusedThroughPkexec_data() {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("--helper") << QStringList{QStringLiteral("--helper"), HelperProgram};
        QTest::newRow("--root") << QStringList{QStringLiteral("--root"), FDir.filePath(QStringLiteral("pk"))};
        QTest::newRow("--user") << QStringList{QStringLiteral("--user"), QStringLiteral("0")};
    }
    void optionsAreRefusedThroughPkexec() {
        QFETCH(QStringList, options);
        NewRoot(QStringLiteral("pk"));
        const QStringList Before = Snapshot(FRoot);
        const TProcessResult R = RunThroughPkexec(
            InstallerProgram, QStringList{QStringLiteral("--client"), FClient.ClientExecutable} + options);
        QCOMPARE(R.ExitStatus, 1);
        QVERIFY2(R.ErrorOutput.contains(QByteArray(options.first().toUtf8() + " is refused through pkexec")),
                 R.ErrorOutput.constData());
        QCOMPARE(Snapshot(FRoot), Before);
    }

    // The caller's umask, limits and signal settings shape nothing: every folder made is 0755,
    // the image is written whole, and the helper runs with what a service gets. A file size
    // limit that root may not lift fails the installation cleanly instead of killing it.
    void theCallersSettingsDoNotCarryOver_data() {
        QTest::addColumn<bool>("hardLimit");
        QTest::newRow("soft file size limit") << false;
        QTest::newRow("hard file size limit") << true;
    }
    void theCallersSettingsDoNotCarryOver() {
        QFETCH(bool, hardLimit);
        NewRoot(hardLimit ? QStringLiteral("hostile-hard") : QStringLiteral("hostile-soft"));
        const TProcessResult R = RunHostile(DirectArguments(), hardLimit);
        if (hardLimit && !MayRaiseHardLimits()) {
            QCOMPARE(R.ExitStatus, 1);
            QVERIFY2(R.ErrorOutput.contains("File too large"), R.ErrorOutput.constData());
            QCOMPARE(Snapshot(FRoot), QStringList());
            return;
        }
        QVERIFY2(R.Succeeded(), R.ErrorOutput.constData());
        for (const char* Folder :
             {"/usr", "/usr/local", "/usr/local/libexec", "/etc", "/etc/com.quillbrook.DrovanaHelper",
              "/etc/systemd", "/etc/systemd/system", "/var", "/var/log", "/run"})
            QCOMPARE(ModeOf(InRoot(QLatin1String(Folder))), 040755);
        QCOMPARE(ModeOf(InRoot(InstalledHelper)), 0100755);
        for (const QString& File : {ClientRecord, SocketUnit, ServiceUnit})
            QCOMPARE(ModeOf(InRoot(File)), 0100644);
        QCOMPARE(ReadAll(InRoot(InstalledHelper)), ReadAll(HelperProgram));

        const pid_t Helper = PidIn(HelperPidFile);
        QVERIFY(Helper > 0);
        const QString Status = QString::fromUtf8(ReadAll(QStringLiteral("/proc/%1/status").arg(Helper)));
        QVERIFY2(Status.contains(QLatin1String("\nSigBlk:\t0000000000000000\n")), qPrintable(Status));
        // Of the standard signals the helper ignores SIGPIPE itself, and nothing else (the C
        // library keeps the real-time ones it uses for itself).
        const qsizetype At = Status.indexOf(QLatin1String("\nSigIgn:\t"));
        QVERIFY(At >= 0);
        QCOMPARE(Status.mid(At + 9, 16).toULongLong(nullptr, 16) & 0x7fffffffULL, 0x1000ULL);
        const QString Limits = QString::fromUtf8(ReadAll(QStringLiteral("/proc/%1/limits").arg(Helper)));
        QVERIFY2(Limits.contains(QRegularExpression(QStringLiteral("Max file size +unlimited +unlimited"))),
                 qPrintable(Limits));
        // A service inherits these from the kernel's first process, which gets half the kernel's
        // thread limit for each.
        const QString FirstProcess = QString::number(
            ReadAll(QStringLiteral("/proc/sys/kernel/threads-max")).trimmed().toLongLong() / 2);
        for (const char* Name : {"Max processes", "Max pending signals"})
            QVERIFY2(
                Limits.contains(QRegularExpression(QLatin1String(Name) + QStringLiteral(" +") + FirstProcess +
                                                   QStringLiteral(" +") + FirstProcess + QLatin1Char(' '))),
                qPrintable(Limits));
        QCOMPARE(FClient.GetHelperVersion(), QStringLiteral("v.1.0"));
    }

    // A link planted where the installer writes: it is refused, and nothing is written through it.
    void plantedLinksAreNotFollowed_data() {
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("folder");
        QTest::newRow("helper") << InstalledHelper << false;
        QTest::newRow("client record") << ClientRecord << false;
        QTest::newRow("socket unit") << SocketUnit << false;
        QTest::newRow("service unit") << ServiceUnit << false;
        QTest::newRow("output log") << QStringLiteral("/var/log/Drovana.stdout") << false;
        QTest::newRow("error log") << QStringLiteral("/var/log/Drovana.stderr") << false;
        QTest::newRow("pid file") << HelperPidFile << false;
        QTest::newRow("helper folder") << QStringLiteral("/usr/local/libexec") << true;
        QTest::newRow("record folder") << QStringLiteral("/etc/com.quillbrook.DrovanaHelper") << true;
        QTest::newRow("unit folder") << QStringLiteral("/etc/systemd/system") << true;
        QTest::newRow("log folder") << QStringLiteral("/var/log") << true;
    }
    void plantedLinksAreNotFollowed() {
        QFETCH(QString, at);
        QFETCH(bool, folder);
        static int Count = 0;
        NewRoot(QStringLiteral("links-%1").arg(++Count));
        // What the link points at: a folder of its own, with one file a link to a file names.
        const QString Victim = FDir.filePath(QStringLiteral("victim-%1").arg(Count));
        QVERIFY(QDir().mkpath(Victim));
        QFile Target(Victim + QStringLiteral("/target"));
        QVERIFY(Target.open(QIODevice::WriteOnly));
        Target.write("untouched\n");
        Target.close();
        QVERIFY(QDir().mkpath(QFileInfo(InRoot(at)).path()));
        QVERIFY(QFile::link(folder ? Victim : Victim + QStringLiteral("/target"), InRoot(at)));
        const QStringList Before = Snapshot(FDir.path(), {QStringLiteral("/victim")});
        const QStringList RootBefore = Snapshot(FRoot);

        const TProcessResult R = RunProcess(InstallerProgram, DirectArguments());
        QCOMPARE(R.ExitStatus, 1);
        QVERIFY2(R.ErrorOutput.contains("symbolic link"), R.ErrorOutput.constData());
        QCOMPARE(Snapshot(FDir.path(), {QStringLiteral("/victim")}), Before);
        // Files already put in place when a link turned up are gone again.
        QCOMPARE(Snapshot(FRoot), RootBefore);
    }

    // A folder on the way that someone other than root could change.
    void foldersOthersCanChangeAreRefused_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("owner");
        QTest::addColumn<QString>("complaint");
        const QString Others = QStringLiteral("can be changed by other users than root");
        QTest::newRow("group-writable") << QStringLiteral("/etc/systemd") << 0775 << 0 << Others;
        QTest::newRow("world-writable") << QStringLiteral("/usr/local") << 0777 << 0 << Others;
        QTest::newRow("sticky and world-writable") << QStringLiteral("/var/log") << 01777 << 0 << Others;
        QTest::newRow("the root itself") << QString() << 0775 << 0 << Others;
        QTest::newRow("another owner") << QStringLiteral("/etc/com.quillbrook.DrovanaHelper") << 0755 << 65534
                                       << QStringLiteral("does not belong to root");
    }
    void foldersOthersCanChangeAreRefused() {
        QFETCH(QString, folder);
        QFETCH(int, mode);
        QFETCH(int, owner);
        QFETCH(QString, complaint);
        static int Count = 0;
        NewRoot(QStringLiteral("writable-%1").arg(++Count));
        QVERIFY(QDir().mkpath(InRoot(folder)));
        const QByteArray Path = QFile::encodeName(InRoot(folder));
        QCOMPARE(::chown(Path.constData(), uid_t(owner), gid_t(owner)), 0);
        QCOMPARE(::chmod(Path.constData(), mode_t(mode)), 0);
        const QStringList Before = Snapshot(FRoot);
        const TProcessResult R = RunProcess(InstallerProgram, DirectArguments());
        QCOMPARE(R.ExitStatus, 1);
        QVERIFY2(QString::fromUtf8(R.ErrorOutput).contains(complaint), R.ErrorOutput.constData());
        QCOMPARE(Snapshot(FRoot), Before);
        ::chmod(Path.constData(), 0755);
    }

    // An installation that fails once its files are in place leaves the earlier one as it was,
    // byte for byte, and nothing of its own.
    void aFailedInstallationRestoresTheEarlierOne_data() {
        QTest::addColumn<bool>("systemd");
        QTest::newRow("service manager refuses the units") << true;
        QTest::newRow("helper does not start") << false;
    }
    void aFailedInstallationRestoresTheEarlierOne() {
        QFETCH(bool, systemd);
        NewRoot(systemd ? QStringLiteral("restore-systemd") : QStringLiteral("restore-direct"), systemd);
        const TProcessResult First = RunProcess(InstallerProgram, DirectArguments());
        QVERIFY2(First.Succeeded(), First.ErrorOutput.constData());
        const QStringList Installed = Snapshot(FRoot, {QStringLiteral("/usr"), QStringLiteral("/etc")});
        QVERIFY(Installed.size() >= 9);

        // The second installation names another program and user, so every record differs.
        QStringList Arguments = DirectArguments(FShared.filePath(QStringLiteral("open/drovana")));
        Arguments[3] = QStringLiteral("65534");
        if (systemd) {
            QFile Fails(InRoot(QStringLiteral("/systemctl-fails")));
            QVERIFY(Fails.open(QIODevice::WriteOnly));
        } else {
            // Something in the way of the helper's socket: the new helper cannot open its port.
            const QString Socket = InRoot(QStringLiteral("/run/com.quillbrook.DrovanaHelper.sock"));
            QVERIFY(QFile::remove(Socket));
            QVERIFY(QDir().mkdir(Socket));
        }
        const TProcessResult Second = RunProcess(InstallerProgram, Arguments);
        QCOMPARE(Second.ExitStatus, 1);
        QVERIFY2(Second.ErrorOutput.contains(systemd ? "unit refused" : "did not open its message port"),
                 Second.ErrorOutput.constData());
        QCOMPARE(Snapshot(FRoot, {QStringLiteral("/usr"), QStringLiteral("/etc")}), Installed);
        if (!systemd)
            QDir().rmdir(InRoot(QStringLiteral("/run/com.quillbrook.DrovanaHelper.sock")));
    }
};

QTEST_GUILESS_MAIN(TestHelperInstaller)
#include "test_helperinstaller.moc"
