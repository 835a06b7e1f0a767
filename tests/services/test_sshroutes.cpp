// The SSHFS and SSH-session routes with stand-ins for sshfs and the terminal, and the session
// check over this user's real processes.
#include "mounttable.h"
#include "mounttools.h"
#include "mounttools_routes.h"
#include "processscan.h"
#include "recordingtools.h"
#include "servicelog.h"
#include "sshtools.h"
#include "terminal.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Tests the SSHFS mount and SSH session routes against recording tools and against real processes
// of this user. Before each test function and data row, init installs recorded sshfs, term, touch
// and id tools, points the SSH tool paths and terminal command at them, gives the test its own
// HOME, collects log messages into Log and serves an empty mount table; cleanup clears those
// settings and restores HOME. The sshfs tests compare the recorded argument lists, standard input
// and error texts, and the folders made or left. The session tests feed process lists to
// SSHSessionProcesses, or spawn real sh processes with TFakeProcess and check that only the
// matching ssh is found and signalled. environ is passed to posix_spawn so the spawned shells
// inherit this test's environment.
extern char** environ;

// Lets QTest data columns and QFETCH hold a list of process records, as sessionMatching_data does.
Q_DECLARE_METATYPE(QList<TProcessInfo>)

namespace {

using TCall = TRecordingTools::TCall;

// A process of this user that shows Arguments as its argument list and waits until it is
// signalled or this object ends.
class TFakeProcess {
public:
    // Spawns /bin/sh with the first argument as its program name, then "-c" and "read x", then the
    // rest of Arguments, so a process listing shows that order, with the extra option pair right
    // after the name. The shell blocks reading the pipe until the write end closes or it gets a
    // signal. If the pipe cannot be made, Pid and Writer stay -1 and nothing runs.
    explicit TFakeProcess(const QStringList& Arguments) {
        int Fds[2];
        // O_CLOEXEC keeps both pipe ends out of the spawned shell, and out of any shell spawned
        // later, so only this object holds the write end. The dup2 copy on stdin is not
        // close-on-exec and survives.
        if (::pipe2(Fds, O_CLOEXEC) != 0)
            return;
        // Stored before the spawn so the destructor closes it even when the spawn fails.
        Writer = Fds[1];
        // "sh -c 'read x'" keeps its argument list as given while it waits on the pipe.
        std::vector<std::string> Args = {Arguments.first().toStdString(), "-c", "read x"};
        for (const QString& A : Arguments.mid(1))
            Args.push_back(A.toStdString());
        // These pointers point into the strings in Args, which must stay alive until posix_spawn
        // has copied them.
        std::vector<char*> Pointers;
        for (auto& A : Args)
            Pointers.push_back(A.data());
        Pointers.push_back(nullptr);
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        // The read end becomes the shell's stdin, which is what "read x" waits on.
        posix_spawn_file_actions_adddup2(&Actions, Fds[0], STDIN_FILENO);
        // On failure Pid is reset to -1, so the destructor neither kills nor waits, and the tests'
        // Pid > 0 checks fail.
        if (posix_spawn(&Pid, "/bin/sh", &Actions, nullptr, Pointers.data(), environ) != 0)
            Pid = -1;
        // The parent closes its read end once the child holds its copy. The only reader left is
        // then the shell.
        posix_spawn_file_actions_destroy(&Actions);
        ::close(Fds[0]);
    }
    // Closing the writer gives the shell end of input. SIGKILL and a blocking wait make sure the
    // process is gone and reaped before the next test lists processes.
    ~TFakeProcess() {
        if (Writer >= 0)
            ::close(Writer);
        if (Pid > 0) {
            ::kill(Pid, SIGKILL);
            Reap();
        }
    }
    // True once the process has ended (and has been waited for).
    bool Ended() {
        // Pid is -1 after a failed spawn or after an earlier call has reaped the process. Both
        // count as ended.
        if (Pid <= 0)
            return true;
        int Status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs. It returns the pid only once
        // the child has terminated and been reaped here, so later calls and the destructor leave
        // it alone.
        if (::waitpid(Pid, &Status, WNOHANG) == Pid) {
            Pid = -1;
            return true;
        }
        return false;
    }
    // Public so tests can compare it with process listings and pick the lower of two pids.
    pid_t Pid = -1;

private:
    // Blocking wait, used only after SIGKILL, so it returns promptly and leaves no zombie.
    void Reap() {
        int Status = 0;
        ::waitpid(Pid, &Status, 0);
        Pid = -1;
    }
    // The pipe's write end. Nothing is ever written to it; it exists only to be closed.
    int Writer = -1;
};

// Starts from InitShare's defaults, then sets the type, server, user and password. Port 2222 and
// the custom path "~/Mountpoints/" are what the expected "-p 2222" and "HOME/Mountpoints/Root
// (nas)" folder in the tests rely on. A password left as a null QString means key login.
TNetworkShare SSHShare(TNetworkShareType Type, const QString& User, const QString& Server,
                       const QString& Password = QString()) {
    TNetworkShare S;
    InitShare(S);
    S.ShareType = Type;
    S.isEnabledInMenu = true;
    S.URL = Server;
    S.Username = User;
    S.Password = Password;
    S.Port = 2222;
    S.CustomMountPath = QStringLiteral("~/Mountpoints/");
    return S;
}

// Builds a process record for the matching tests. The parent defaults to 1; the sshfs row passes
// 20 to make an ssh a child of the sshfs process.
TProcessInfo Process(pid_t Pid, const QStringList& Arguments, pid_t Parent = 1) {
    TProcessInfo Info;
    Info.Pid = Pid;
    Info.ParentPid = Parent;
    Info.Arguments = Arguments;
    return Info;
}

} // namespace

// QTest runs init before and cleanup after every test function and every data row, so each row
// starts with new recorded tools, an empty log and a HOME of its own.
class TestSSHRoutes : public QObject {
    Q_OBJECT

    QTemporaryDir Scratch;
    // The per-test HOME; "~/" in custom mount paths resolves under it, as the expected folders
    // show.
    QString Home;
    // HOME as it was before any test, restored by each cleanup.
    QByteArray OldHome;
    // Every message passed to the log function during the current test, in order.
    QStringList Log;
    // Recreated in init so each test sees only its own recorded calls.
    std::unique_ptr<TRecordingTools> Tools;

private slots:
    // Read once, before any init has replaced HOME.
    void initTestCase() { OldHome = qgetenv("HOME"); }
    void init() {
        ResetShareDefaults();
        Tools = std::make_unique<TRecordingTools>();
        // "touch" is recorded so a test can see whether shell text like "$(touch MARK)" in a value
        // ever ran a command.
        for (const char* Name : {"sshfs", "term", "touch", "id"})
            Tools->Install(QLatin1String(Name));
        TSSHToolPaths Paths;
        Paths.SSHFS = Tools->PathOf(QStringLiteral("sshfs"));
        SetSSHToolPaths(Paths);
        SetTerminalCommand({Tools->PathOf(QStringLiteral("term")), QStringLiteral("-e")});
        SetTerminalStartTimeout(300);
        // The test function name plus a hash of the data tag gives each row a separate folder.
        // Rows never see each other's folders or MARK files, and tags with spaces or quotes become
        // a plain number.
        Home = Scratch.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-') +
                                QString::number(qHash(QString::fromUtf8(QTest::currentDataTag()))));
        QDir().mkpath(Home);
        qputenv("HOME", QFile::encodeName(Home));
        Log.clear();
        // The second argument of the log callback is ignored; only the message text is kept.
        SetLogFunction([this](const QString& Message, bool) { Log << Message; });
        // By default nothing counts as mounted. sshfsPassesOverAMountedFolder replaces this with a
        // table holding one entry.
        SetMountTableSource([] { return TMountTable(); });
    }
    // Clears the global tool paths, terminal command, log function and mount table source, so
    // nothing later calls into tools that Tools.reset() has taken away, or into this object's Log.
    void cleanup() {
        Tools.reset();
        SetSSHToolPaths(TSSHToolPaths());
        SetTerminalCommand({});
        SetLogFunction({});
        SetMountTableSource({});
        qputenv("HOME", OldHome);
    }

    // Each row gives a process list and the pids that SSHSessionProcesses must return for the
    // share bob@nas, in the returned order. WithPassword chooses a password share.
    void sessionMatching_data() {
        QTest::addColumn<bool>("WithPassword");
        QTest::addColumn<QList<TProcessInfo>>("Processes");
        QTest::addColumn<QList<int>>("Found");
        const QStringList Options = {"-o", "StrictHostKeyChecking=accept-new", "-p", "22", "--"};
        // A full program path and the options the routes themselves use still count as a session.
        QTest::newRow("key session") << false
                                     << QList<TProcessInfo>{Process(10, QStringList{"/usr/bin/ssh"} +
                                                                            Options + QStringList{"bob@nas"})}
                                     << QList<int>{10};
        // The target must be a whole argument equal to bob@nas. A longer user, a longer host, a
        // path suffix, or the target joined to an option are each rejected.
        QTest::newRow("only whole arguments")
            << false
            << QList<TProcessInfo>{Process(10, {"ssh", "xbob@nas"}), Process(11, {"ssh", "bob@nas2"}),
                                   Process(12, {"ssh", "bob@nas:/"}), Process(13, {"ssh", "-lbob@nas"})}
            << QList<int>();
        // Only a program named ssh counts. grep, a shell that names ssh later in its arguments,
        // ssh-agent, and an sshpass on a key-login share are all rejected.
        QTest::newRow("other programs naming the target")
            << false
            << QList<TProcessInfo>{Process(10, {"grep", "bob@nas"}),
                                   Process(11, {"sh", "-c", "x", "ssh", "bob@nas"}),
                                   Process(12, {"ssh-agent", "bob@nas"}),
                                   Process(13, {"sshpass", "-e", "ssh", "bob@nas"})}
            << QList<int>();
        // Neither sshfs connection is a session. The first runs with -s and the sftp subsystem
        // after the target. The second is a child of the sshfs process (pid 20) and runs a server
        // program after the target.
        QTest::newRow("connection of an sshfs mount")
            << false
            << QList<TProcessInfo>{Process(10, {"ssh", "-x", "-a", "-2", "-s", "--", "bob@nas", "sftp"}),
                                   Process(20, {"sshfs", "bob@nas:/", "/mnt"}),
                                   Process(21, {"ssh", "-x", "bob@nas", "/usr/lib/openssh/sftp-server"}, 20)}
            << QList<int>();
        // Every matching process is returned, sorted by pid: 7 before 9, whatever the options.
        QTest::newRow("every session, lowest pid first")
            << false
            << QList<TProcessInfo>{Process(7, {"ssh", "bob@nas"}), Process(9, {"ssh", "-p", "2", "bob@nas"})}
            << QList<int>{7, 9};
        // For a password share the session is the sshpass process (10). Its ssh child (11) and an
        // sshpass that runs sshfs (12) are left out.
        QTest::newRow("password session is sshpass")
            << true
            << QList<TProcessInfo>{Process(10, {"/usr/bin/sshpass", "-e", "/usr/bin/ssh", "--", "bob@nas"}),
                                   Process(11, {"/usr/bin/ssh", "--", "bob@nas"}, 10),
                                   Process(12, {"sshpass", "-e", "sshfs", "-f", "bob@nas:/", "/mnt"})}
            << QList<int>{10};
    }
    // Pids are collected in the order returned, so QCOMPARE checks order as well as membership.
    void sessionMatching() {
        QFETCH(bool, WithPassword);
        QFETCH(QList<TProcessInfo>, Processes);
        QFETCH(QList<int>, Found);
        const TNetworkShare Share = SSHShare(stSSH, "bob", "nas", WithPassword ? "pw" : "");
        QList<int> Pids;
        for (const TProcessInfo& P : SSHSessionProcesses(Processes, Share))
            Pids << P.Pid;
        QCOMPARE(Pids, Found);
    }

    // Every listed process must have this process's real uid, and the test's own pid must be among
    // them. A listing for another uid (uid + 4242) must not contain this process.
    void ownProcessesOnly() {
        const QList<TProcessInfo> Own = ListProcessesOfUser(::getuid());
        bool SeesItself = false;
        for (const TProcessInfo& P : Own) {
            QCOMPARE(P.RealUid, ::getuid());
            SeesItself = SeesItself || P.Pid == ::getpid();
        }
        QVERIFY(SeesItself);
        for (const TProcessInfo& P : ListProcessesOfUser(::getuid() + 4242))
            QVERIFY(P.Pid != ::getpid());
    }

    // Real processes of this user: the session is found, the sshfs connection to the same
    // server is not, and closing signals the session alone.
    void findAndCloseASession() {
        // Shaped like the ssh that carries an sshfs mount. It must never count as a session or be
        // signalled.
        TFakeProcess Mount({"ssh", "-x", "-s", "--", "bob@127.0.0.1", "sftp"});
        const TNetworkShare Share = SSHShare(stSSH, "bob", "127.0.0.1");
        QVERIFY(Mount.Pid > 0);
        // With only the mount's connection running there is no session. As
        // sessionIsLookedForASecondTime shows, this negative answer takes at least a second.
        QVERIFY(!IsSSHSessionActive(Share));

        TFakeProcess Session({"ssh", "-o", "StrictHostKeyChecking=accept-new", "--", "bob@127.0.0.1"});
        QVERIFY(Session.Pid > 0);
        // Waits until the spawned process shows its own argument list, starting with "ssh", before
        // asking the routes about it.
        QTRY_VERIFY(ProcessArguments(Session.Pid).value(0) == QLatin1String("ssh"));
        QVERIFY(IsSSHSessionActive(Share));
        // A password share looks for an sshpass session, so a plain ssh to the same target does
        // not count.
        QVERIFY(!IsSSHSessionActive(SSHShare(stSSH, "bob", "127.0.0.1", "pw")));

        // Returns true here because no session is left once this one is signalled.
        QVERIFY(CloseSSHSession(Share));
        QTRY_VERIFY(Session.Ended());
        // The mount connection to the same server must still be running.
        QVERIFY(!Mount.Ended());
    }

    // No session at the first look is looked for again a second later: one being opened then
    // still counts, and "no session" is never answered sooner.
    void sessionIsLookedForASecondTime() {
        const TNetworkShare Share = SSHShare(stSSH, "bob", "127.0.0.1");
        QElapsedTimer Clock;
        Clock.start();
        // No process matches this share, so the call waits for its second look before answering.
        QVERIFY(!IsSSHSessionActive(Share));
        // The elapsed time is printed on failure. At least 1000 ms shows the answer was not given
        // after the first look alone.
        QVERIFY2(Clock.elapsed() >= 1000, qPrintable(QString::number(Clock.elapsed())));

        std::unique_ptr<TFakeProcess> Late;
        // Opens a matching session about 300 ms into the call, after the first look and before the
        // second one.
        std::thread Opener([&Late] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Late = std::make_unique<TFakeProcess>(QStringList{"ssh", "--", "bob@127.0.0.1"});
        });
        const bool Found = IsSSHSessionActive(Share);
        // Joined before Late is read, so the pointer the thread set is complete and visible here.
        Opener.join();
        QVERIFY(Late->Pid > 0);
        QVERIFY(Found);
    }

    // Closing signals the session's own ssh, the first listed, and nothing else that names the
    // server: not the terminal window, not its shell, not a second session; with that second one
    // still there, a session is still open.
    void closeSignalsOnlyTheSessionsProcess() {
        const QString Target = QStringLiteral("bob@127.0.0.1");
        // Shaped like a terminal window running the session through sh -c "$@". It names the
        // target but is not a session.
        TFakeProcess Window(
            {"xterm", "-e", "/bin/sh", "-c", "\"$@\"", "drovana-ssh", "hi", "/usr/bin/ssh", "--", Target});
        // The shell inside that window, also naming the target.
        TFakeProcess Shell({"/bin/sh", "-c", "\"$@\"", "drovana-ssh", "hi", "/usr/bin/ssh", "--", Target});
        TFakeProcess First({"/usr/bin/ssh", "-p", "2222", "--", Target});
        TFakeProcess Second({"/usr/bin/ssh", "-p", "2222", "--", Target});
        // Waits until each process's argument list shows the target, so every one of them is
        // visible to the routes.
        for (const TFakeProcess* P : {&Window, &Shell, &First, &Second})
            QTRY_VERIFY(ProcessArguments(P->Pid).contains(Target));
        // The lower pid is the one listed first, since matches come sorted by pid, and so it is
        // the one closed.
        TFakeProcess& Listed = First.Pid < Second.Pid ? First : Second;
        TFakeProcess& Other = First.Pid < Second.Pid ? Second : First;
        const TNetworkShare Share = SSHShare(stSSH, "bob", "127.0.0.1");
        // False because the second session is still open after the first one is signalled.
        QVERIFY(!CloseSSHSession(Share));
        QTRY_VERIFY(Listed.Ended());
        // Leaves time for any signal sent to the wrong process to take effect before the others
        // are checked.
        QTest::qWait(200);
        QVERIFY(!Other.Ended());
        QVERIFY(!Window.Ended());
        QVERIFY(!Shell.Ended());
        // Now the last session is closed, so the call reports that none is left.
        QVERIFY(CloseSSHSession(Share));
        QTRY_VERIFY(Other.Ended());
        QVERIFY(!Window.Ended());
        QVERIFY(!Shell.Ended());
    }

    // SignalProcessIfUnchanged signals only when the process's current argument list equals the
    // one given. A different list returns false and sends nothing; the exact list returns true,
    // and SIGHUP ends the waiting shell.
    void signalOnlyTheListedProgram() {
        TFakeProcess Other({"ssh", "bob@elsewhere"});
        QTRY_VERIFY(ProcessArguments(Other.Pid).value(0) == QLatin1String("ssh"));
        QVERIFY(!SignalProcessIfUnchanged(Other.Pid, {"ssh", "bob@nas"}, SIGHUP));
        QVERIFY(!Other.Ended());
        QVERIFY(SignalProcessIfUnchanged(Other.Pid, ProcessArguments(Other.Pid), SIGHUP));
        QTRY_VERIFY(Other.Ended());
    }

    // Each row gives the share's password, SSHFS options and port, the whole sshfs argument list
    // expected, and what must reach sshfs's standard input. "HOME" in Folder is replaced by the
    // test's HOME before comparing.
    void sshfsCommandLines_data() {
        QTest::addColumn<QString>("Password");
        QTest::addColumn<QString>("Options");
        QTest::addColumn<int>("Port");
        QTest::addColumn<QStringList>("Arguments");
        QTest::addColumn<QByteArray>("Input");
        const QString Folder = QStringLiteral("HOME/Mountpoints/Root (nas)");
        // Key login on port 2222. The share's "follow_symlinks" option does not appear, and
        // nothing is written to input.
        QTest::newRow("key login, options not passed")
            << ""
            << "follow_symlinks" << 2222 << QStringList{"-o",  "StrictHostKeyChecking=accept-new",
                                                        "-o",  "ConnectTimeout=10",
                                                        "-o",  "ServerAliveInterval=15",
                                                        "-o",  "ServerAliveCountMax=3",
                                                        "-p",  "2222",
                                                        "-o",  "sshfs_verbose",
                                                        "-o",  "reconnect",
                                                        "--",  "bob@nas:/",
                                                        Folder}
            << QByteArray();
        // Quotes and shell text in the password reach sshfs only on stdin, followed by a newline,
        // with "-o password_stdin" added. They never appear in the arguments.
        QTest::newRow("password login") << "p@ss 'w\"$(touch MARK)"
                                        << "" << 22 << QStringList{"-o",  "StrictHostKeyChecking=accept-new",
                                                                   "-o",  "ConnectTimeout=10",
                                                                   "-o",  "ServerAliveInterval=15",
                                                                   "-o",  "ServerAliveCountMax=3",
                                                                   "-p",  "22",
                                                                   "-o",  "sshfs_verbose",
                                                                   "-o",  "reconnect",
                                                                   "-o",  "password_stdin",
                                                                   "--",  "bob@nas:/",
                                                                   Folder}
                                        << QByteArray("p@ss 'w\"$(touch MARK)\n");
        // Port 0 drops "-p" entirely. The share's options come as one "-o" value after
        // password_stdin, just before "--".
        QTest::newRow("password login with options, no port")
            << "pw"
            << "reconnect,follow_symlinks" << 0 << QStringList{"-o",  "StrictHostKeyChecking=accept-new",
                                                               "-o",  "ConnectTimeout=10",
                                                               "-o",  "ServerAliveInterval=15",
                                                               "-o",  "ServerAliveCountMax=3",
                                                               "-o",  "sshfs_verbose",
                                                               "-o",  "reconnect",
                                                               "-o",  "password_stdin",
                                                               "-o",  "reconnect,follow_symlinks",
                                                               "--",  "bob@nas:/",
                                                               Folder}
            << QByteArray("pw\n");
    }
    void sshfsCommandLines() {
        QFETCH(QString, Password);
        QFETCH(QString, Options);
        QFETCH(int, Port);
        QFETCH(QStringList, Arguments);
        QFETCH(QByteArray, Input);
        // The share's type is SSHFS, and the row's options and port replace the defaults SSHShare
        // set.
        TNetworkShare S = SSHShare(stSSHFS, "bob", "nas", Password);
        S.SSHFSOptions = Options;
        S.Port = Port;
        // The editor offers SSHFS only a folder of the user's choosing, whatever the share kept.
        S.UseVolumes = true;
        TNetworkShares Shares{S};
        // S is a copy of the list's entry, so any change the mount makes to its share can be seen
        // apart from the list.
        QVERIFY(MountWithSSHFS(Shares, S));
        const QList<TCall> Calls = Tools->CallsOf(QStringLiteral("sshfs"));
        QCOMPARE(Calls.size(), 1);
        // Joined with '|' so a mismatch prints as one readable line.
        QCOMPARE(Calls[0].Arguments.join('|'), Arguments.join('|').replace("HOME", Home));
        QCOMPARE(Calls[0].Input, Input);
        // The mount folder was made under HOME before sshfs was called.
        QVERIFY(QFileInfo(Home + QStringLiteral("/Mountpoints/Root (nas)")).isDir());
        // Neither a recorded touch call nor a MARK file may appear. Either would mean the
        // password's shell text ran.
        QVERIFY(Tools->CallsOf(QStringLiteral("touch")).isEmpty());
        QVERIFY(!QFile::exists(Home + QStringLiteral("/MARK")));
        // The share given is a copy: the list's entry is left to the mount-state refresh.
        QVERIFY(Shares[0].MountPoint.isEmpty());
    }

    // Without a user name ssh logs in under the local account's name: the server goes alone. An
    // IPv6 literal is put in brackets, as sshfs reads the colon before the path.
    void sshfsSources_data() {
        QTest::addColumn<QString>("User");
        QTest::addColumn<QString>("Server");
        QTest::addColumn<QString>("Source");
        QTest::newRow("user and host") << "bob"
                                       << "nas"
                                       << "bob@nas:/";
        QTest::newRow("no user name") << ""
                                      << "nas"
                                      << "nas:/";
        QTest::newRow("IPv6 literal") << "bob"
                                      << "::1"
                                      << "bob@[::1]:/";
        QTest::newRow("IPv6 literal in brackets") << "bob"
                                                  << "[fe80::1]"
                                                  << "bob@[fe80::1]:/";
        QTest::newRow("IPv6 literal, no user name") << ""
                                                    << "2001:db8::7"
                                                    << "[2001:db8::7]:/";
    }
    // The folder is the last argument, so the two before it must be "--" and the source.
    void sshfsSources() {
        QFETCH(QString, User);
        QFETCH(QString, Server);
        QFETCH(QString, Source);
        TNetworkShares Shares{SSHShare(stSSHFS, User, Server)};
        QVERIFY(MountWithSSHFS(Shares, Shares[0]));
        const QList<TCall> Calls = Tools->CallsOf(QStringLiteral("sshfs"));
        QCOMPARE(Calls.size(), 1);
        const QStringList Arguments = Calls[0].Arguments;
        QCOMPARE(Arguments.mid(Arguments.size() - 3, 2), (QStringList{"--", Source}));
    }

    // What ssh says when the server refused the login is told as that, the tool's own words
    // logged beside it; any other failure keeps the tool's words.
    void sshfsTellsARefusedLogin_data() {
        // Each row gives the password, what sshfs prints before failing, and the reason
        // MountWithSSHFS must report.
        QTest::addColumn<QString>("Password");
        QTest::addColumn<QByteArray>("Said");
        QTest::addColumn<QString>("Reason");
        const QString WrongPassword =
            QStringLiteral("Error - Login refused: unknown user or invalid password");
        // A password share refused by the server is reported as a wrong password.
        QTest::newRow("wrong password") << "wrong"
                                        << QByteArray("bob@nas: Permission denied (publickey,password).\n"
                                                      "read: Connection reset by peer\n")
                                        << WrongPassword;
        // A key-login share refused by the server is reported as an unaccepted key.
        QTest::newRow("key not accepted")
            << "" << QByteArray("bob@nas: Permission denied (publickey).\nread: Connection reset by peer\n")
            << "Error - Login refused: unknown user, or the server does not accept the SSH key";
        // Too many authentication failures on a password share also counts as a wrong password.
        QTest::newRow("too many attempts")
            << "wrong"
            << QByteArray("Received disconnect from 127.0.0.1 port 2222:2: Too "
                          "many authentication failures\n"
                          "read: Connection reset by peer\n")
            << WrongPassword;
        // Not a refusal: the tool's words are kept, with the newline turned into a space.
        QTest::newRow("server away")
            << "pw"
            << QByteArray("ssh: connect to host nas port 2222: Connection refused\n"
                          "read: Connection reset by peer\n")
            << "Error - sshfs: ssh: connect to host nas port 2222: Connection refused "
               "read: Connection reset by peer";
        QTest::newRow("mount folder not allowed")
            << "pw" << QByteArray("fuse: bad mount point `/x': Permission denied\n")
            << "Error - sshfs: fuse: bad mount point `/x': Permission denied";
    }
    void sshfsTellsARefusedLogin() {
        QFETCH(QString, Password);
        QFETCH(QByteArray, Said);
        QFETCH(QString, Reason);
        // sshfs exits with status 1, prints nothing on its output and prints Said as its error.
        Tools->Install(QStringLiteral("sshfs"), 1, QByteArray(), Said);
        TNetworkShares Shares{SSHShare(stSSHFS, "bob", "nas", Password)};
        QString Told;
        QVERIFY(!MountWithSSHFS(Shares, Shares[0], &Told));
        QCOMPARE(Told, Reason);
        // The first log entry is always the tool's words, simplified, so line breaks and runs of
        // blanks become single spaces. The last is the reason told, which for the last two rows is
        // the same text.
        QCOMPARE(Log.value(0), QStringLiteral("Error - sshfs: ") + QString::fromUtf8(Said).simplified());
        QCOMPARE(Log.last(), Reason);
    }

    // An SSHFS share mounts into a folder under its custom path: without one, nothing runs and the
    // user is told why.
    void sshfsWithoutAMountFolderSaysWhy_data() {
        // Each row gives a custom mount path, whether it is itself the mount point, and the reason
        // that must be told.
        QTest::addColumn<QString>("CustomMountPath");
        QTest::addColumn<bool>("CustomIsMountPoint");
        QTest::addColumn<QString>("Reason");
        const QString Empty = QStringLiteral(
            "Error - The custom mount path is empty: an SSHFS share needs a folder to be mounted into");
        QTest::newRow("empty") << "" << false << Empty;
        // Blanks alone count as empty.
        QTest::newRow("blanks") << "  " << false << Empty;
        QTest::newRow("empty, as the mount point") << "" << true << Empty;
        // The root folder is refused with its own message that names the path.
        QTest::newRow("root folder") << "/" << false
                                     << "Error - The custom mount path \"/\" cannot be used: an SSHFS share "
                                        "needs a folder to be mounted into";
    }
    // Each case is refused before anything runs.
    void sshfsWithoutAMountFolderSaysWhy() {
        QFETCH(QString, CustomMountPath);
        QFETCH(bool, CustomIsMountPoint);
        QFETCH(QString, Reason);
        TNetworkShare S = SSHShare(stSSHFS, "bob", "nas");
        S.CustomMountPath = CustomMountPath;
        S.CustomIsMountPoint = CustomIsMountPoint;
        TNetworkShares Shares{S};
        QString Told;
        QVERIFY(!MountWithSSHFS(Shares, S, &Told));
        QCOMPARE(Told, Reason);
        // Exactly one log entry, the reason told.
        QCOMPARE(Log, QStringList{Reason});
        // No tool at all was called.
        QVERIFY(Tools->Calls().isEmpty());
    }

    // sshfs exits with status 1. Both password and key login must report failure, and both
    // attempts must actually call sshfs, even for shares that are not in the list.
    void sshfsReportsTheRealResult() {
        Tools->Install(QStringLiteral("sshfs"), 1);
        TNetworkShares Shares;
        QVERIFY(!MountWithSSHFS(Shares, SSHShare(stSSHFS, "bob", "nas", "wrong")));
        QVERIFY(!MountWithSSHFS(Shares, SSHShare(stSSHFS, "bob", "nas")));
        QCOMPARE(Tools->CallsOf(QStringLiteral("sshfs")).size(), 2);
    }

    // The folder is chosen from the mount table as it is now: one that is mounted already is left
    // alone, and the next free name is taken.
    void sshfsPassesOverAMountedFolder() {
        // The folder the share would take exists, and the mount table lists bob@nas:/ mounted
        // there by sshfs.
        const QString Taken = Home + QStringLiteral("/Mountpoints/Root (nas)");
        QVERIFY(QDir().mkpath(Taken));
        SetMountTableSource([Taken] {
            return TMountTable{{QStringLiteral("bob@nas:/"), Taken, QStringLiteral("sshfs"), 0}};
        });
        TNetworkShares Shares{SSHShare(stSSHFS, "bob", "nas")};
        QVERIFY(MountWithSSHFS(Shares, Shares[0]));
        const QList<TCall> Calls = Tools->CallsOf(QStringLiteral("sshfs"));
        QCOMPARE(Calls.size(), 1);
        // The next free name adds "-1" to the taken folder's path.
        QCOMPARE(Calls[0].Arguments.last(), Taken + QStringLiteral("-1"));
    }

    // sshfs's own reason is told, and the folder made for the mount goes again; one that was
    // there before stays.
    void sshfsFailureTellsWhyAndTakesItsFolderAway() {
        // sshfs fails with status 1, printing this line as its error.
        Tools->Install(QStringLiteral("sshfs"), 1, QByteArray(), "read: Connection reset by peer\n");
        const QString Made = Home + QStringLiteral("/Mountpoints/Root (nas)");
        TNetworkShares Shares{SSHShare(stSSHFS, "bob", "nas", "wrong")};
        QString Reason;
        QVERIFY(!MountWithSSHFS(Shares, Shares[0], &Reason));
        // Error text and log both carry sshfs's own words after "Error - sshfs: ".
        QCOMPARE(Reason, QStringLiteral("Error - sshfs: read: Connection reset by peer"));
        QCOMPARE(Log, QStringList{Reason});
        QCOMPARE(Tools->CallsOf(QStringLiteral("sshfs")).size(), 1);
        // The folder made for this mount is removed again, while its parent ~/Mountpoints stays.
        QVERIFY(!QFileInfo::exists(Made));
        QVERIFY(QFileInfo(Home + QStringLiteral("/Mountpoints")).isDir());

        // Now the folder exists before the mount is tried, so a failure must leave it in place.
        QVERIFY(QDir().mkpath(Made));
        QVERIFY(!MountWithSSHFS(Shares, Shares[0], &Reason));
        QVERIFY(QFileInfo(Made).isDir());
    }

    // Each row is a share that must be refused before anything runs or any folder is made.
    void sshfsRunsNothingWhenItCannot_data() {
        QTest::addColumn<QString>("User");
        QTest::addColumn<QString>("Server");
        QTest::addColumn<QString>("Password");
        QTest::addColumn<bool>("ToolThere");
        // A password without a user name is refused.
        QTest::newRow("password without user") << ""
                                               << "nas"
                                               << "pw" << true;
        // The sshfs path points at a file that does not exist.
        QTest::newRow("no sshfs") << "bob"
                                  << "nas"
                                  << "" << false;
        // A server value starting with '-' could be read as an ssh option, so it is refused. The
        // user row below is refused the same way.
        QTest::newRow("server as an option") << "bob"
                                             << "-oProxyCommand=touch MARK"
                                             << "" << true;
        QTest::newRow("user as an option") << "-oProxyCommand=touch MARK"
                                           << "nas"
                                           << "" << true;
        // The password goes to sshfs as one line on stdin, and a newline would split it, so it is
        // refused.
        QTest::newRow("newline in the password") << "bob"
                                                 << "nas"
                                                 << "pw\nx" << true;
    }
    void sshfsRunsNothingWhenItCannot() {
        QFETCH(QString, User);
        QFETCH(QString, Server);
        QFETCH(QString, Password);
        QFETCH(bool, ToolThere);
        // Only for the "no sshfs" row, the path is pointed at a file that does not exist.
        if (!ToolThere) {
            TSSHToolPaths Paths;
            Paths.SSHFS = Scratch.filePath(QStringLiteral("no-sshfs"));
            SetSSHToolPaths(Paths);
        }
        TNetworkShares Shares;
        QVERIFY(!MountWithSSHFS(Shares, SSHShare(stSSHFS, User, Server, Password)));
        QVERIFY(Tools->Calls().isEmpty());
        // ~/Mountpoints was never created, so every refusal comes before any folder is made.
        QVERIFY(!QFileInfo::exists(Home + QStringLiteral("/Mountpoints")));
    }

    // sshfs is never started on a folder that holds files: the mount would hide them.
    void sshfsRefusesAFolderWithFiles_data() {
        // Each row makes a file under HOME and gives the custom path whose mount folder would hold
        // it.
        QTest::addColumn<QString>("CustomMountPath");
        QTest::addColumn<bool>("CustomIsMountPoint");
        QTest::addColumn<QString>("File");
        // The custom path is itself the mount point and already holds a key file.
        QTest::newRow("the ssh keys as the mount point") << "~/.ssh" << true << ".ssh/id_rsa";
        // The folder the share would be mounted into holds only a hidden file, which still counts.
        QTest::newRow("made folder holding a hidden file")
            << "~/Mountpoints/" << false << "Mountpoints/Root (nas)/.keep";
    }
    void sshfsRefusesAFolderWithFiles() {
        QFETCH(QString, CustomMountPath);
        QFETCH(bool, CustomIsMountPoint);
        QFETCH(QString, File);
        const QString Path = Home + QLatin1Char('/') + File;
        QVERIFY(TestSupport::WriteFileInFolders(Path, "key"));
        TNetworkShare S = SSHShare(stSSHFS, "bob", "nas");
        S.CustomMountPath = CustomMountPath;
        S.CustomIsMountPoint = CustomIsMountPoint;
        TNetworkShares Shares{S};
        QVERIFY(!MountWithSSHFS(Shares, S));
        QVERIFY(Tools->CallsOf(QStringLiteral("sshfs")).isEmpty());
        // The message names the folder holding the file, that is, the file's path without its last
        // part.
        QCOMPARE(Log,
                 QStringList{QStringLiteral("Error - The mount folder \"%1\" is not empty: a mount there "
                                            "would hide what it holds.")
                                 .arg(QFileInfo(Path).path())});
        // The file is left exactly as it was written.
        QCOMPARE(TestSupport::ReadFile(Path), QByteArray("key"));
    }

    // The session command must start with ssh for key login, or with "sshpass -e ssh" for password
    // login.
    void terminalSession_data() {
        QTest::addColumn<QString>("Password");
        QTest::addColumn<QStringList>("Session");
        QTest::newRow("key login") << "" << QStringList{"/usr/bin/ssh"};
        QTest::newRow("password login")
            << "p@ss 'w\"$(touch MARK)" << QStringList{"/usr/bin/sshpass", "-e", "/usr/bin/ssh"};
    }
    void terminalSession() {
        QFETCH(QString, Password);
        QFETCH(QStringList, Session);
        // The quote in the welcome text and the user name checks that neither can break the shell
        // command line.
        const QString Welcome = QStringLiteral("Welcome to your SSH session as b'o b on nas.");
        // The stand-in terminal runs nothing, so no session shows up.
        QVERIFY(!OpenSSHTerminal(Welcome, SSHShare(stSSH, "b'o b", "nas", Password)));
        // QTRY waits until the terminal's call has been recorded.
        QTRY_COMPARE(Tools->CallsOf(QStringLiteral("term")).size(), 1);
        const TCall Call = Tools->CallsOf(QStringLiteral("term")).first();
        // The terminal runs /bin/sh -c with a script at index 3. After it come "drovana-ssh" as $0
        // and the welcome text as $1, passed as arguments rather than placed inside the script.
        QCOMPARE(Call.Arguments.mid(0, 2), (QStringList{"-e", "/bin/sh"}));
        QCOMPARE(Call.Arguments.value(2), QStringLiteral("-c"));
        QCOMPARE(Call.Arguments.mid(4, 2), (QStringList{"drovana-ssh", Welcome}));
        const QStringList Options = {"-o", "StrictHostKeyChecking=accept-new",
                                     "-o", "ConnectTimeout=10",
                                     "-o", "ServerAliveInterval=15",
                                     "-o", "ServerAliveCountMax=3",
                                     "-p", "2222",
                                     "--", "b'o b@nas"};
        // The session command follows the welcome text: its program, then the fixed options, the
        // port and "--" with the destination.
        QCOMPARE(Call.Arguments.mid(6), Session + Options);
        if (Password.isEmpty()) {
            QVERIFY(!Call.Environment.contains(QStringLiteral("SSHPASS")));
        } else {
            // sshpass -e reads the password from SSHPASS in the terminal's environment, and no
            // argument may contain it.
            QCOMPARE(Call.Environment.value(QStringLiteral("SSHPASS")), Password);
            for (const QString& Argument : Call.Arguments)
                QVERIFY(!Argument.contains(QStringLiteral("p@ss")));
        }
        QVERIFY(Tools->CallsOf(QStringLiteral("touch")).isEmpty());
    }

    // What the window really runs: the welcome text first, then the session, then a shell of the
    // user's own that no longer holds the password the session was given.
    void sessionWindowShowsTheWelcomeAndForgetsThePassword_data() {
        QTest::addColumn<QString>("Password");
        QTest::addColumn<QString>("Session");
        QTest::newRow("key login") << ""
                                   << "ssh";
        QTest::newRow("password login") << "p@ss 'w\"$(touch MARK)"
                                        << "sshpass";
    }
    void sessionWindowShowsTheWelcomeAndForgetsThePassword() {
        QFETCH(QString, Password);
        QFETCH(QString, Session);
        // The session tools exit with status 255 and 5, so the user's shell must still start after
        // a failed session.
        Tools->Install(QStringLiteral("ssh"), 255, "ssh ran\n");
        Tools->Install(QStringLiteral("sshpass"), 5, "sshpass ran\n");
        Tools->Install(QStringLiteral("usershell"), 0, "shell ran\n");
        TSSHToolPaths Paths;
        Paths.SSH = Tools->PathOf(QStringLiteral("ssh"));
        Paths.SSHPass = Tools->PathOf(QStringLiteral("sshpass"));
        SetSSHToolPaths(Paths);
        // A terminal that runs its command with what it shows going into a file.
        const QString Screen = Home + QStringLiteral("/screen");
        const QString Window = Home + QStringLiteral("/window");
        // This terminal drops a leading -e, sets SHELL to the recorded user shell, and runs the
        // rest with its output going to Screen and its input from /dev/null.
        QVERIFY(TestSupport::WriteFileInFolders(
            Window, "#!/bin/sh\n[ \"$1\" = -e ] && shift\nSHELL='" +
                        QFile::encodeName(Tools->PathOf(QStringLiteral("usershell"))) +
                        "'; export SHELL\nexec \"$@\" > '" + QFile::encodeName(Screen) +
                        "' 2>&1 < /dev/null\n"));
        // Owner-only read, write and execute, so the terminal command can be run.
        QVERIFY(QFile::setPermissions(Window, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        SetTerminalCommand({Window, QStringLiteral("-e")});

        const QString Welcome = QStringLiteral("Welcome to your SSH session as bob on nas.");
        OpenSSHTerminal(Welcome, SSHShare(stSSH, "bob", "nas", Password));
        // The window's script goes on to start the user's shell, taken from SHELL.
        QTRY_COMPARE(Tools->CallsOf(QStringLiteral("usershell")).size(), 1);
        QTRY_VERIFY(TestSupport::ReadFile(Screen).endsWith("shell ran\n"));
        const QByteArray Shown = TestSupport::ReadFile(Screen);
        // What is shown: the welcome text, a blank line, the session's output, then the shell's
        // output.
        const QByteArray Expected = Welcome.toUtf8() + "\n\n" + Session.toUtf8() + " ran\nshell ran\n";
        QVERIFY2(Shown.endsWith(Expected), Shown.constData());

        const QList<TCall> Sessions = Tools->CallsOf(Session);
        QCOMPARE(Sessions.size(), 1);
        if (Password.isEmpty())
            QVERIFY(!Sessions[0].Environment.contains(QStringLiteral("SSHPASS")));
        else
            QCOMPARE(Sessions[0].Environment.value(QStringLiteral("SSHPASS")), Password);
        const TCall Shell = Tools->CallsOf(QStringLiteral("usershell")).first();
        // A non-empty recorded environment makes the absence of SSHPASS below meaningful.
        QVERIFY(!Shell.Environment.isEmpty());
        QVERIFY(!Shell.Environment.contains(QStringLiteral("SSHPASS")));
        QVERIFY(Tools->CallsOf(QStringLiteral("touch")).isEmpty());
    }

    // The session's destination, and the check finds the session by exactly what was started:
    // the server alone without a user name, an IPv6 literal bare as ssh takes it.
    void sessionDestinations_data() {
        // Each row gives user and server, and the destination that must follow "--".
        QTest::addColumn<QString>("User");
        QTest::addColumn<QString>("Server");
        QTest::addColumn<QString>("Destination");
        QTest::newRow("user and host") << "bob"
                                       << "nas"
                                       << "bob@nas";
        QTest::newRow("no user name") << ""
                                      << "nas"
                                      << "nas";
        QTest::newRow("IPv6 literal") << "bob"
                                      << "::1"
                                      << "bob@::1";
        // Brackets around an IPv6 literal are dropped, since ssh takes the address bare.
        QTest::newRow("IPv6 literal in brackets") << "bob"
                                                  << "[fe80::1]"
                                                  << "bob@fe80::1";
        QTest::newRow("IPv6 literal, no user name") << ""
                                                    << "[::1]"
                                                    << "::1";
    }
    void sessionDestinations() {
        QFETCH(QString, User);
        QFETCH(QString, Server);
        QFETCH(QString, Destination);
        const TNetworkShare Share = SSHShare(stSSH, User, Server);
        QVERIFY(!OpenSSHTerminal(QStringLiteral("hi"), Share));
        QTRY_COMPARE(Tools->CallsOf(QStringLiteral("term")).size(), 1);
        const QStringList Arguments = Tools->CallsOf(QStringLiteral("term")).first().Arguments;
        QCOMPARE(Arguments.mid(Arguments.size() - 2), (QStringList{"--", Destination}));
        // The session as it runs: the command the terminal was given.
        const QStringList Session = Arguments.mid(Arguments.indexOf(QStringLiteral("/usr/bin/ssh")));
        // A second session to another user at the same host must not match.
        const QList<TProcessInfo> Running = {Process(10, Session), Process(11, {"ssh", "--", "other@nas"})};
        QCOMPARE(SSHSessionProcesses(Running, Share).size(), 1);
        QCOMPARE(SSHSessionProcesses(Running, Share).first().Pid, 10);
    }

    // A server or a user starting with '-' is refused before any terminal starts.
    void terminalRefusesOptionLikeValues() {
        QVERIFY(!OpenSSHTerminal(QStringLiteral("hi"), SSHShare(stSSH, "bob", "-oProxyCommand=touch MARK")));
        QVERIFY(!OpenSSHTerminal(QStringLiteral("hi"), SSHShare(stSSH, "-F/tmp/x", "nas")));
        // Leaves time for a terminal that is started later to be recorded, if one was started at
        // all.
        QTest::qWait(300);
        QVERIFY(Tools->Calls().isEmpty());
        // One log entry for each refusal.
        QCOMPARE(Log.size(), 2);
    }
};

// Runs the tests with a QCoreApplication, which needs no display.
QTEST_GUILESS_MAIN(TestSSHRoutes)
#include "test_sshroutes.moc"
