/*
 * Checks the path a share takes through MountWithNetFS to a pluggable mount backend: the URL built
 * for each share type, the credentials and options passed on, the checks that stop a mount early,
 * and the text returned for each backend status. init installs a recording backend through
 * SetNetFSBackend and captures log lines through SetLogFunction, and cleanup removes both, so each
 * slot starts with an empty request list and a chosen status. Most slots pair a _data table with a
 * body that fetches one row, changes a copy of the SMBShare baseline and compares the result
 * string, the recorded requests or the log.
 */
#include "mounttools.h"
#include "mounttools_netfs.h"
#include "netfsmount.h"
#include "servicelog.h"

#include <QTest>

// Registers TNetworkShare with Qt's meta-type system so it can be held in a QVariant.
Q_DECLARE_METATYPE(TNetworkShare)

namespace {

// Stub backend that never mounts anything. Each Mount call stores the request it was given and
// returns Status, so a test can inspect what MountWithNetFS built and also choose the status it
// must turn into text.
class TRecordingBackend : public TNetFSBackend {
public:
    // Zero is the status the statusTexts table maps to an empty result, which the other slots
    // treat as success.
    int Status = 0;
    // Appended on every Mount call, so an empty list proves the backend was never reached.
    QList<TNetFSMountRequest> Requests;
    int Mount(const TNetFSMountRequest& Request) override {
        Requests << Request;
        return Status;
    }
};

TNetworkShare SMBShare() {
    TNetworkShare S;
    InitShare(S);
    S.ShareType = stSMB;
    S.UseVolumes = true;
    S.URL = "nas";
    S.RemotePath = "/My Share";
    S.Port = 0;
    return S;
}

} // namespace

// Each private slot is run by QTest, with init before it and cleanup after it.
class TestNetFSRoute : public QObject {
    Q_OBJECT

    TRecordingBackend Backend;
    // Each entry is prefixed "T:" when the message was logged with a time and "-:" otherwise, so a
    // comparison checks the flag as well as the text.
    QStringList Log;

private slots:
    void init() {
        // The backend is reset by assignment rather than replaced, so the pointer handed to
        // SetNetFSBackend keeps the same address for the whole run.
        ResetShareDefaults();
        Backend = TRecordingBackend();
        Log.clear();
        SetNetFSBackend(&Backend);
        // The lambda captures this, which is why cleanup must clear the log function again.
        SetLogFunction([this](const QString& Message, bool WithTime) {
            Log << (WithTime ? QStringLiteral("T:") : QStringLiteral("-:")) + Message;
        });
    }
    // Clears both hooks so that no later code calls into the backend or lambda of this test
    // object.
    void cleanup() {
        SetNetFSBackend(nullptr);
        SetLogFunction({});
    }

    // An empty Address means the type has no address, and address() then expects the mount to be
    // refused as unsupported. A port of 0 or -1 is left out, while 21 for FTP is kept even though
    // it is that protocol's usual port.
    void address_data() {
        QTest::addColumn<int>("Type");
        QTest::addColumn<int>("Port");
        QTest::addColumn<QString>("RemotePath");
        QTest::addColumn<bool>("UseSSL");
        QTest::addColumn<QString>("Address");
        QTest::newRow("smb") << int(stSMB) << 0 << "/My Share" << false << "smb://nas/My%20Share";
        QTest::newRow("smb with port")
            << int(stSMB) << 445 << "/My Share" << false << "smb://nas:445/My%20Share";
        QTest::newRow("empty path") << int(stSMB) << 0 << "" << false << "smb://nas/";
        // A path stored without its leading "/" must not run into the server's name or port.
        QTest::newRow("path without slash") << int(stSMB) << 0 << "homework" << false << "smb://nas/homework";
        QTest::newRow("path without slash, port")
            << int(stSMB) << 4455 << "public" << false << "smb://nas:4455/public";
        QTest::newRow("negative port left out") << int(stSMB) << -1 << "/a" << false << "smb://nas/a";
        QTest::newRow("afp") << int(stAFP) << 0 << "/a" << false << "afp://nas/a";
        QTest::newRow("nfs") << int(stNFS) << 0 << "/export/x" << false << "nfs://nas/export/x";
        QTest::newRow("webdav") << int(stWebDav) << 8080 << "/d" << false << "http://nas:8080/d";
        QTest::newRow("webdav ssl") << int(stWebDav) << 0 << "/d" << true << "https://nas/d";
        QTest::newRow("ftp") << int(stFTP) << 21 << "/pub" << false << "ftp://nas:21/pub";
        // SSHFS yields no address on this route.
        QTest::newRow("sshfs") << int(stSSHFS) << 22 << "/a" << false << "";
    }
    // An IPv6 literal goes into the URL in brackets, however the share stores it.
    void ipv6Address_data() {
        // The server column holds IPv6 literals with and without brackets, and the port column
        // mixes 0 and nonzero values, so every output has exactly one pair of brackets and an
        // optional ":port".
        QTest::addColumn<QString>("Server");
        QTest::addColumn<int>("Port");
        QTest::addColumn<QString>("Address");
        QTest::newRow("loopback with port") << "::1" << 4455 << "smb://[::1]:4455/public";
        QTest::newRow("link-local, no port") << "fe80::1" << 0 << "smb://[fe80::1]/public";
        QTest::newRow("stored in brackets") << "[2001:db8::7]" << 445 << "smb://[2001:db8::7]:445/public";
    }
    void ipv6Address() {
        QFETCH(QString, Server);
        QFETCH(int, Port);
        QFETCH(QString, Address);
        TNetworkShare S = SMBShare();
        S.URL = Server;
        S.Port = Port;
        S.RemotePath = QStringLiteral("/public");
        QCOMPARE(NetFSAddressOf(S), Address);
    }
    // Checks that the address NetFSAddressOf returns is the exact URL handed to the backend, and
    // that the request sets NoUI.
    void address() {
        QFETCH(int, Type);
        QFETCH(int, Port);
        QFETCH(QString, RemotePath);
        QFETCH(bool, UseSSL);
        QFETCH(QString, Address);
        TNetworkShare S = SMBShare();
        S.ShareType = TNetworkShareType(Type);
        S.Port = Port;
        S.RemotePath = RemotePath;
        S.UseSSL = UseSSL;
        QCOMPARE(NetFSAddressOf(S), Address);
        // The share is passed both as part of the list and as its element, Shares[0], matching how
        // MountWithNetFS is called in every slot.
        TNetworkShares Shares{S};
        const QString Result = MountWithNetFS(Shares, Shares[0]);
        if (Address.isEmpty()) {
            QCOMPARE(Result, QStringLiteral("Error - Unsupported Mount Type"));
            QVERIFY(Backend.Requests.isEmpty());
        } else {
            QCOMPARE(Result, QString());
            QCOMPARE(Backend.Requests.size(), 1);
            QCOMPARE(Backend.Requests[0].URL, Address);
            QVERIFY(Backend.Requests[0].OpenOptions.NoUI);
        }
        // The method line is logged even when the type is then refused, so logging happens before
        // the type check.
        QCOMPARE(Log.value(0), QStringLiteral("T:Mount method: GVfs"));
    }

    // With UseLogin, a missing user or a missing password turns the mount into a guest mount.
    // Without UseLogin, the stored values are passed as they are, even when empty, and Guest stays
    // false.
    void credentials_data() {
        QTest::addColumn<bool>("UseLogin");
        QTest::addColumn<QString>("User");
        QTest::addColumn<QString>("Password");
        QTest::addColumn<bool>("Guest");
        QTest::newRow("login with both") << true << "media"
                                         << "pw" << false;
        QTest::newRow("login without password") << true << "media"
                                                << "" << true;
        QTest::newRow("login without user") << true << ""
                                            << "pw" << true;
        QTest::newRow("no login, stored values passed") << false << "media"
                                                        << "pw" << false;
        QTest::newRow("no login, empty values passed") << false << ""
                                                       << "" << false;
    }
    void credentials() {
        QFETCH(bool, UseLogin);
        QFETCH(QString, User);
        QFETCH(QString, Password);
        QFETCH(bool, Guest);
        TNetworkShares Shares{SMBShare()};
        Shares[0].UseLogin = UseLogin;
        Shares[0].Username = User;
        Shares[0].Password = Password;
        Shares[0].Domain = "WORKGROUP";
        MountWithNetFS(Shares, Shares[0]);
        QCOMPARE(Backend.Requests.size(), 1);
        const TNetFSMountRequest& R = Backend.Requests[0];
        // In every row HasCredentials is the inverse of Guest, and a guest request carries an
        // empty user and password.
        QCOMPARE(R.OpenOptions.Guest, Guest);
        QCOMPARE(R.HasCredentials, !Guest);
        QCOMPARE(R.User, Guest ? QString() : User);
        QCOMPARE(R.Password, Guest ? QString() : Password);
        // The domain reaches the backend for an SMB share whether or not the mount is a guest
        // mount.
        QCOMPARE(R.Domain, QStringLiteral("WORKGROUP"));
    }

    void domainOnlyForSMB() {
        TNetworkShares Shares{SMBShare()};
        Shares[0].ShareType = stFTP;
        Shares[0].Domain = "WORKGROUP";
        MountWithNetFS(Shares, Shares[0]);
        // value(0) instead of [0] avoids indexing into an empty list.
        QCOMPARE(Backend.Requests.value(0).Domain, QString());
    }

    // A share with no server fails before the backend is called. The log then holds only the
    // method line, with no line for the error.
    void emptyServer() {
        TNetworkShares Shares{SMBShare()};
        Shares[0].URL.clear();
        QCOMPARE(MountWithNetFS(Shares, Shares[0]),
                 QStringLiteral("Error - Mount failed (Server Address not defined)"));
        QVERIFY(Backend.Requests.isEmpty());
        QCOMPARE(Log, QStringList{"T:Mount method: GVfs"});
    }

    // Each row names the one field that unsafeValuesRefused fills with an unsafe value: a server
    // written as an option, a line break, or a control character.
    void unsafeValuesRefused_data() {
        QTest::addColumn<QString>("Field");
        QTest::newRow("server as option") << "URL";
        QTest::newRow("line break in path") << "RemotePath";
        QTest::newRow("control character in user") << "Username";
    }
    void unsafeValuesRefused() {
        QFETCH(QString, Field);
        TNetworkShares Shares{SMBShare()};
        if (Field == "URL")
            Shares[0].URL = "-oProxyCommand=x";
        else if (Field == "RemotePath")
            Shares[0].RemotePath = "/a\nb";
        else
            Shares[0].Username = "me\x01";
        // All three cases give the same text, and none of them reaches the backend.
        QCOMPARE(MountWithNetFS(Shares, Shares[0]), QStringLiteral("Error - Invalid argument"));
        QVERIFY(Backend.Requests.isEmpty());
    }

    void customFolderGoesToCommandLine() {
        TNetworkShares Shares{SMBShare()};
        Shares[0].UseVolumes = false;
        // The system's mount tool ran, and its own reason is the answer.
        const QString Error = MountWithNetFS(Shares, Shares[0]);
        QVERIFY2(Error.startsWith(QStringLiteral("Error - mount.cifs")), qPrintable(Error));
        QVERIFY(Backend.Requests.isEmpty());
        // Leaving out the method line shows that this route is decided before that line is logged.
        QVERIFY(!Log.contains("T:Mount method: GVfs"));
    }

    // The Common rows run as SMB shares. A status missing from the table falls back to "Mount
    // failed" with its code, so 12345 gives "Error - Mount failed (Error code: 12345)". Some texts
    // are shared by two codes, such as "Permission denied" for -3212 and -3200.
    void statusTexts_data() {
        QTest::addColumn<int>("Status");
        QTest::addColumn<int>("Type");
        QTest::addColumn<QString>("Text");
        const int SMB = stSMB, NFS = stNFS;
        const QList<QPair<int, QString>> Common = {
            {0, ""},
            {17, "Error - Share already mounted"},
            {22, "Error - Server rejected the connection: Authentication error"},
            {60, "Error - Unable to reach server"},
            {80, "Error - Unknown user or invalid password"},
            {-6602, "Error - Mount failed"},
            {-6600, "Error - Internal error"},
            {-6005, "Error - Share already closed"},
            {-6004, "Error - Guest access not supported"},
            {-6003, "Error - Share point not available"},
            {-5999, "Error - Account restricted"},
            {-5998, "Error - Share point not available"},
            {-5997, "Error - Authentication mechanism not supported by server"},
            {-5996, "Error - Version of file access protocol not supported by server"},
            {-5046, "Error - Password change Policy error"},
            {-5045, "Error - Password needs to be changed"},
            {-3264, "Error - No route to host"},
            {-3263, "Error - Host is down"},
            {-3260, "Error - Connection refused"},
            {-3259, "Error - Connection timed out"},
            {-3258, "Error - Too many references: can't splice"},
            {-3257, "Error - Can't send after socket shutdown"},
            {-3256, "Error - Socket is not connected"},
            {-3255, "Error - Socket is already connected"},
            {-3254, "Error - No buffer space available"},
            {-3253, "Error - Connection reset by peer"},
            {-3252, "Error - Software caused connection abort"},
            {-3251, "Error - Network dropped connection on reset"},
            {-3250, "Error - Network is unreachable"},
            {-3249, "Error - Network is down"},
            {-3248, "Error - Can't assign requested address"},
            {-3247, "Error - Address already in use"},
            {-3244, "Error - Operation not supported on socket"},
            {-3243, "Error - Socket type not supported"},
            {-3242, "Error - Protocol not supported"},
            {-3241, "Error - Protocol not available"},
            {-3240, "Error - Protocol wrong type for socket"},
            {-3238, "Error - Destination address required"},
            {-3237, "Error - Socket operation on non-socket"},
            {-3234, "Error - Call would block, so was aborted"},
            {-3221, "Error - Invalid argument"},
            {-3218, "Error - No such device"},
            {-3216, "Error - File exists"},
            {-3215, "Error - Device or resource busy"},
            {-3213, "Error - Bad address"},
            {-3212, "Error - Permission denied"},
            {-3211, "Error - Not enough space"},
            {-3210, "Error - Try operation again later"},
            {-3208, "Error - Bad file number"},
            {-3205, "Error - No such device or address"},
            {-3204, "Error - I/O error"},
            {-3203, "Error - Interrupted system service"},
            {-3202, "Error - No such resource"},
            {-3201, "Error - No such file or directory"},
            {-3200, "Error - Permission denied"},
            {12345, "Error - Mount failed (Error code: 12345)"},
            {-42, "Error - Mount failed (Error code: -42)"},
        };
        // Each row is named after its status, for example "-3260", so a failing row is easy to
        // find.
        for (const auto& [Status, Text] : Common)
            QTest::addRow("%d", Status) << Status << SMB << Text;
        const QList<QPair<int, QString>> NFSTexts = {
            {1, "NFS Error - Owner specific Permission error: Not Owner"},
            {2, "NFS Error - No such file or directory"},
            {5, "NFS Error - I/O error while processing the requested operation"},
            {6, "NFS Error - I/O error, No such device or address"},
            {13, "NFS Error - Permission denied"},
        };
        // Each NFS code produces two rows, because its special text applies only to NFS shares.
        // The same code on an SMB share gets the generic fallback, so the mapping depends on the
        // share type.
        for (const auto& [Status, Text] : NFSTexts) {
            QTest::addRow("nfs %d", Status) << Status << NFS << Text;
            QTest::addRow("smb %d", Status)
                << Status << SMB << QStringLiteral("Error - Mount failed (Error code: %1)").arg(Status);
        }
    }
    void statusTexts() {
        QFETCH(int, Status);
        QFETCH(int, Type);
        QFETCH(QString, Text);
        TNetworkShares Shares{SMBShare()};
        Shares[0].ShareType = TNetworkShareType(Type);
        Backend.Status = Status;
        QCOMPARE(MountWithNetFS(Shares, Shares[0]), Text);
    }

    // For the same status, the text depends on the stored values. With both user and password
    // stored, the result is "Unknown Share or User" whatever UseLogin is. With either one missing,
    // the result is "Guest access not allowed".
    void guestRefusedText_data() {
        QTest::addColumn<QString>("User");
        QTest::addColumn<QString>("Password");
        QTest::addColumn<bool>("UseLogin");
        QTest::addColumn<QString>("Text");
        QTest::newRow("both stored") << "u"
                                     << "p" << false << "Error - Unknown Share or User";
        QTest::newRow("both stored, login") << "u"
                                            << "p" << true << "Error - Unknown Share or User";
        QTest::newRow("no password") << "u"
                                     << "" << true << "Error - Guest access not allowed";
        QTest::newRow("no user") << ""
                                 << "p" << false << "Error - Guest access not allowed";
    }
    void guestRefusedText() {
        QFETCH(QString, User);
        QFETCH(QString, Password);
        QFETCH(bool, UseLogin);
        QFETCH(QString, Text);
        TNetworkShares Shares{SMBShare()};
        Shares[0].Username = User;
        Shares[0].Password = Password;
        Shares[0].UseLogin = UseLogin;
        // Every row uses the same status, so only the stored user, password and UseLogin can
        // change the text.
        Backend.Status = 549;
        QCOMPARE(MountWithNetFS(Shares, Shares[0]), Text);
    }

    // Status 17, which the table maps to "already mounted", sets AutoMountOnAppearStop only on a
    // share that has AutoMountOnAppear.
    void alreadyMountedStopsOnAppear() {
        TNetworkShares Shares{SMBShare(), SMBShare()};
        Shares[0].AutoMountOnAppear = true;
        Shares[1].AutoMountOnAppear = false;
        Backend.Status = 17;
        MountWithNetFS(Shares, Shares[0]);
        MountWithNetFS(Shares, Shares[1]);
        QVERIFY(Shares[0].AutoMountOnAppearStop);
        QVERIFY(!Shares[1].AutoMountOnAppearStop);
        Backend.Status = 80;
        // The flag is cleared again so the next check shows that status 80 does not set it.
        Shares[0].AutoMountOnAppearStop = false;
        MountWithNetFS(Shares, Shares[0]);
        QVERIFY(!Shares[0].AutoMountOnAppearStop);
    }
};

// Runs the slots under a QCoreApplication with no GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestNetFSRoute)
#include "test_netfsroute.moc"
