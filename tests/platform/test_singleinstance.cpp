// One running copy per user: the first claim holds the guard, later claims hand over to it, a
// copy that ended without cleaning up blocks nothing, and nobody else can take part.
#include "singleinstance.h"
#include "testsupport.h"
#include "unixaddress.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr mode_t PrivateFolder = 0700;

// A socket file bound and then abandoned, as a copy that was killed leaves it.
bool LeaveDeadSocket(const QString& Path) {
    sockaddr_un Address{};
    FillUnixAddress(Path, Address);
    const int Fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    const bool Bound = ::bind(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0;
    ::close(Fd);
    return Bound;
}

// Sends Message to the socket at Path from a process running as Uid; true when it was sent.
bool SendAs(uid_t Uid, const QString& Path, const QByteArray& Message) {
    sockaddr_un Address{};
    FillUnixAddress(Path, Address);
    const pid_t Child = ::fork();
    if (Child == 0) {
        if (::setgid(Uid) != 0 || ::setuid(Uid) != 0)
            ::_exit(2);
        const int Fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        const ssize_t Sent = ::sendto(Fd, Message.constData(), size_t(Message.size()), 0,
                                      reinterpret_cast<const sockaddr*>(&Address), sizeof Address);
        ::_exit(Sent == Message.size() ? 0 : 1);
    }
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// The first copy in Folder, counting the later starts it hears of once it listens.
struct TFirstCopy {
    explicit TFirstCopy(const QString& Folder) : Instance(QStringLiteral("drovana"), Folder) {}
    void Listen() {
        Instance.Listen(&Context, [this] { ++Starts; });
    }
    TSingleInstance Instance;
    QObject Context;
    int Starts = 0;
};

TSingleInstance::TClaim LaterStart(const QString& Folder) {
    return TSingleInstance(QStringLiteral("drovana"), Folder).Claim();
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void laterStartsHandOverToTheFirst() {
        QTemporaryDir Folder;
        TFirstCopy First(Folder.path());
        QCOMPARE(First.Instance.Claim(), TSingleInstance::icFirst);
        QCOMPARE(First.Instance.ErrorText(), QString());
        QCOMPARE(First.Instance.SocketPath(), Folder.path() + QStringLiteral("/drovana.socket"));
        First.Listen();
        QCOMPARE(LaterStart(Folder.path()), TSingleInstance::icHandedOver);
        QTRY_COMPARE(First.Starts, 1);
        QCOMPARE(LaterStart(Folder.path()), TSingleInstance::icHandedOver);
        QTRY_COMPARE(First.Starts, 2);
        // Another program's name is a guard of its own.
        TSingleInstance Other(QStringLiteral("other"), Folder.path());
        QCOMPARE(Other.Claim(), TSingleInstance::icFirst);
    }

    // A start while the first copy is still starting up is not lost: it is taken once that copy
    // listens.
    void startDuringStartUpIsKept() {
        QTemporaryDir Folder;
        TFirstCopy First(Folder.path());
        QCOMPARE(First.Instance.Claim(), TSingleInstance::icFirst);
        QCOMPARE(LaterStart(Folder.path()), TSingleInstance::icHandedOver);
        First.Listen();
        QCOMPARE(First.Starts, 1);
    }

    // A copy that was killed leaves its lock file and socket behind; neither blocks the next start.
    void leftoversOfAKilledCopyBlockNothing() {
        QTemporaryDir Folder;
        QFile Lock(Folder.path() + QStringLiteral("/drovana.lock"));
        QVERIFY(Lock.open(QIODevice::WriteOnly));
        Lock.close();
        QVERIFY(LeaveDeadSocket(Folder.path() + QStringLiteral("/drovana.socket")));

        TFirstCopy First(Folder.path());
        QCOMPARE(First.Instance.Claim(), TSingleInstance::icFirst);
        First.Listen();
        QCOMPARE(LaterStart(Folder.path()), TSingleInstance::icHandedOver);
        QTRY_COMPARE(First.Starts, 1);
    }

    // Programs the first copy starts (mount tools, daemons that outlive it) must not inherit the
    // lock: once the copy has ended, the next start is the first again.
    void theGuardEndsWithItsCopy() {
        QTemporaryDir Folder;
        QProcess Child;
        {
            TSingleInstance First(QStringLiteral("drovana"), Folder.path());
            QCOMPARE(First.Claim(), TSingleInstance::icFirst);
            Child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
            QVERIFY(Child.waitForStarted());
        }
        QVERIFY(!QFile::exists(Folder.path() + QStringLiteral("/drovana.socket")));
        TSingleInstance Next(QStringLiteral("drovana"), Folder.path());
        QCOMPARE(Next.Claim(1000), TSingleInstance::icFirst);
        Child.kill();
        Child.waitForFinished();
    }

    // A copy that holds the lock but takes no messages (hung, or still between lock and socket)
    // is not taken for gone: the later start gives up rather than run beside it.
    void aCopyThatDoesNotAnswer() {
        QTemporaryDir Folder;
        const int Held =
            ::open(QFile::encodeName(Folder.path() + QStringLiteral("/drovana.lock")).constData(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(Held >= 0);
        QCOMPARE(::flock(Held, LOCK_EX | LOCK_NB), 0);
        TSingleInstance Later(QStringLiteral("drovana"), Folder.path());
        QCOMPARE(Later.Claim(300), TSingleInstance::icNoAnswer);
        QVERIFY(!Later.ErrorText().isEmpty());
        ::close(Held);
    }

    // The guard lives only where no other user can reach it.
    void refusesAFolderThatIsNotPrivate_data() {
        QTest::addColumn<QString>("Kind");
        QTest::newRow("others may enter") << QStringLiteral("0755");
        QTest::newRow("group may enter") << QStringLiteral("0710");
        QTest::newRow("another user's") << QStringLiteral("owner");
        QTest::newRow("not a folder") << QStringLiteral("file");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("socket name too long") << QStringLiteral("long");
    }
    void refusesAFolderThatIsNotPrivate() {
        QFETCH(QString, Kind);
        QTemporaryDir Base;
        QString Folder = Base.path() + QStringLiteral("/runtime");
        if (Kind == QLatin1String("file")) {
            QFile File(Folder);
            QVERIFY(File.open(QIODevice::WriteOnly));
        } else if (Kind == QLatin1String("long")) {
            Folder += QLatin1Char('/') + QString(110, QLatin1Char('x'));
            QVERIFY(QDir().mkpath(Folder));
            QCOMPARE(::chmod(QFile::encodeName(Folder).constData(), PrivateFolder), 0);
        } else if (Kind != QLatin1String("missing")) {
            QVERIFY(QDir().mkdir(Folder));
            const QByteArray Path = QFile::encodeName(Folder);
            if (Kind == QLatin1String("owner")) {
                DROVANA_REQUIRE(::geteuid() == 0, "root, to give the folder to another user");
                QCOMPARE(::chmod(Path.constData(), PrivateFolder), 0);
                QCOMPARE(::chown(Path.constData(), 65534, 65534), 0);
            } else {
                QCOMPARE(::chmod(Path.constData(), mode_t(Kind.toInt(nullptr, 8))), 0);
            }
        }
        TSingleInstance Instance(QStringLiteral("drovana"), Folder);
        QCOMPARE(Instance.Claim(300), TSingleInstance::icUnguarded);
        QVERIFY(!Instance.ErrorText().isEmpty());
        QVERIFY(!QFile::exists(Folder + QStringLiteral("/drovana.lock")));
    }

    // What reaches the socket is a start only when it says so and comes from this user.
    void onlyThisUsersStartsCount_data() {
        QTest::addColumn<bool>("AsOtherUser");
        QTest::addColumn<QByteArray>("Message");
        QTest::addColumn<int>("Counted");
        QTest::newRow("this user's start") << false << QByteArray("started") << 1;
        QTest::newRow("another user's start") << true << QByteArray("started") << 0;
        QTest::newRow("this user's other message") << false << QByteArray("startedX") << 0;
        QTest::newRow("this user's empty message") << false << QByteArray() << 0;
    }
    void onlyThisUsersStartsCount() {
        QFETCH(bool, AsOtherUser);
        QFETCH(QByteArray, Message);
        QFETCH(int, Counted);
        if (AsOtherUser)
            DROVANA_REQUIRE(::geteuid() == 0, "root, to send as another user");
        QTemporaryDir Folder;
        TFirstCopy First(Folder.path());
        QCOMPARE(First.Instance.Claim(), TSingleInstance::icFirst);
        const QString Socket = First.Instance.SocketPath();
        if (AsOtherUser) {
            // Only the test opens the way: the guard's folder is private.
            QCOMPARE(::chmod(QFile::encodeName(Folder.path()).constData(), 0755), 0);
            QCOMPARE(::chmod(QFile::encodeName(Socket).constData(), 0777), 0);
        }
        QVERIFY(SendAs(AsOtherUser ? 65534 : ::geteuid(), Socket, Message));
        QCOMPARE(::chmod(QFile::encodeName(Folder.path()).constData(), PrivateFolder), 0);
        // Listening reads what waits at once.
        First.Listen();
        QCOMPARE(First.Starts, Counted);
        QCOMPARE(LaterStart(Folder.path()), TSingleInstance::icHandedOver);
        QTRY_COMPARE(First.Starts, Counted + 1);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_singleinstance.moc"
