// The share editor's server-path list, opened through its control: the shares of an SMB server and
// the exports of an NFS server as stand-in smbclient and showmount report them (the real Samba
// server is asked in tests/e2e/test_serverbrowsing_e2e.cpp).
#include "apptestsupport.h"
#include "cipherkey.h"
#include "drovanaprogram.h"
#include "fakehelper.h"
#include "mainunit.h"
#include "menutestsupport.h"
#include "mounttools.h"
#include "notificationcenter.h"
#include "recordingtools.h"
#include "sharelisting.h"
#include "sharetestsupport.h"
#include "statusarea.h"
#include "systemtools.h"
#include "testsupport.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QHostAddress>
#include <QLineEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using AppTest::Find;
using ShareTest::NewShare;

namespace {

const QByteArray SMBListing = "Disk|Public|\n"
                              "IPC|IPC$|IPC Service (Samba)\n"
                              "Disk|Media|Films and music\n"
                              "Printer|laser|\n"
                              "Disk|My Files|\n";

// An address of its own, so the port mapper's port is free for this test alone.
const QString NFSServer = QStringLiteral("127.0.0.23");
// The port mapper's fixed port; it is below 1024, which is why initTestCase insists on the test
// namespace before binding it.
constexpr quint16 PortMapperPort = 111;

} // namespace

class TestServerPathList : public QObject {
    Q_OBJECT

    std::unique_ptr<TFakeHelper> Helper;
    // Records what is delivered; init clears it, and undecipheredPasswordIsNotSent looks for its
    // failure text in it.
    MenuTest::TRecordingCenter Notifications;
    // A new folder in each init; resetting the pointer removes the previous test's folder and the
    // preference file in it.
    std::unique_ptr<QTemporaryDir> ConfigHome;
    std::unique_ptr<TRecordingTools> Tools;
    // Never answers a request; it only gives SMBShare a port where a connection succeeds, unlike
    // the closed port in absentServerOffersNothing.
    QTcpServer SMBServer;
    // A listener at NFSServer, so that NFS server has something to connect to;
    // absentServerOffersNothing shows that no tool runs when nothing answers.
    QTcpServer PortMapper;
    // Program paths in force before the test case, restored in cleanup after each test.
    QString OldSMBClient;
    QString OldShowmount;

    template <typename T> T* W(const char* Name) { return Find<T>(fmMain, Name); }
    // The editor's remote-path combo box, which is the list these tests open.
    QComboBox* PathList() { return W<QComboBox>("cbServerPath"); }

    // The window is shown and made active before the shares are set, because the keyboard clicks
    // in OpenList reach only an active window; selecting the first tree row loads that share into
    // the editor.
    void Start(const TNetworkShares& List) {
        CreateApplicationWindows();
        fmMain->show();
        fmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fmMain));
        fmMain->Shares = List;
        fmMain->RebuildShareTree(QString());
        auto* Tree = W<QTreeWidget>("tvDefinedShares");
        Tree->setCurrentItem(Tree->topLevelItem(0));
    }
    // The user opens the list with the keyboard.
    void OpenList() {
        // F4 is the key that opens a combo box's popup, and the popup is what triggers the
        // listing.
        PathList()->setFocus();
        QTest::keyClick(PathList(), Qt::Key_F4);
    }
    // Reads the combo's items in their shown order, so comparisons also check the sorting.
    QStringList Offered() {
        QStringList Items;
        for (int Row = 0; Row < PathList()->count(); ++Row)
            Items << PathList()->itemText(Row);
        return Items;
    }
    // The password contains a space, to show that it reaches the tool whole; the path "/typed"
    // lets tests check that opening the list leaves it alone.
    TNetworkShare SMBShare() const {
        TNetworkShare Share = NewShare(QStringLiteral("NAS"), stSMB);
        Share.URL = QStringLiteral("127.0.0.1");
        Share.Port = SMBServer.serverPort();
        Share.Username = QStringLiteral("anne");
        Share.Password = QStringLiteral("s3cret pw");
        Share.RemotePath = QStringLiteral("/typed");
        return Share;
    }

private slots:
    void initTestCase() {
        // Port 111 and the extra loopback address need the namespace that the test scripts
        // provide.
        DROVANA_REQUIRE(TestSupport::InTestNamespace(), "needs the test namespace (scripts/run-tests)");
        Helper = std::make_unique<TFakeHelper>();
        SetNotificationCenter(&Notifications);
        SetStatusAreaProbe([] { return true; });
        // Any free local port is enough; it becomes each SMB share's Port.
        QVERIFY(SMBServer.listen(QHostAddress::LocalHost));
        QVERIFY2(PortMapper.listen(QHostAddress(NFSServer), PortMapperPort),
                 qPrintable(PortMapper.errorString()));
        OldSMBClient = SMBClientProgram();
        OldShowmount = ShowmountProgram();
    }
    // XDG_CONFIG_HOME points at a fresh folder, so preferences written by one test are not read by
    // the next.
    void init() {
        ConfigHome = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigHome->path()));
        Tools = std::make_unique<TRecordingTools>();
        // Installed anew in each test because listIsFilledAfresh replaces the output partway
        // through.
        Tools->Install(QStringLiteral("smbclient"), 0, SMBListing);
        QFile Exports(TestSupport::FixturePath(QStringLiteral("browsing/showmount-ganesha.txt")));
        QVERIFY(Exports.open(QIODevice::ReadOnly));
        Tools->Install(QStringLiteral("showmount"), 0, Exports.readAll());
        SetSMBClientProgram(Tools->PathOf(QStringLiteral("smbclient")));
        SetShowmountProgram(Tools->PathOf(QStringLiteral("showmount")));
        Notifications.Delivered.clear();
    }
    void cleanup() {
        DestroyApplicationWindows();
        ResetShareDefaults();
        SetSMBClientProgram(OldSMBClient);
        SetShowmountProgram(OldShowmount);
        Tools.reset();
    }
    // Undoes initTestCase in reverse order.
    void cleanupTestCase() {
        SetStatusAreaProbe({});
        SetNotificationCenter(nullptr);
        Helper.reset();
    }

    // The disk shares, sorted, with the share's login (its password only in the environment);
    // picking one makes it the share's path.
    void smbSharesOffered() {
        Start({SMBShare()});
        OpenList();
        QCOMPARE(Offered(), (QStringList{"/Media", "/My Files", "/Public"}));
        QVERIFY(PathList()->view()->isVisible());
        // Opening the list leaves the path as it was.
        QCOMPARE(PathList()->currentText(), QStringLiteral("/typed"));
        QCOMPARE(fmMain->Shares[0].RemotePath, QStringLiteral("/typed"));

        // Exactly one smbclient run: opening the list once asks once.
        const QList<TRecordingTools::TCall> Calls = Tools->CallsOf(QStringLiteral("smbclient"));
        QCOMPARE(Calls.size(), 1);
        QVERIFY(Calls[0].Arguments.contains(QStringLiteral("-g")));
        QVERIFY(Calls[0].Arguments.contains(QStringLiteral("//127.0.0.1")));
        // The password must not appear in the arguments; it is passed only in the PASSWD variable
        // of the tool's environment.
        QVERIFY(!Calls[0].Arguments.join(QLatin1Char(' ')).contains(QStringLiteral("s3cret")));
        QCOMPARE(Calls[0].Environment.value(QStringLiteral("PASSWD")), QStringLiteral("s3cret pw"));

        QAbstractItemView* Popup = PathList()->view();
        // Row 1 of the sorted list is "/My Files"; pressing Return picks it, closes the popup, and
        // writes it into both the field and the share.
        Popup->setCurrentIndex(Popup->model()->index(1, 0));
        QTest::keyClick(Popup, Qt::Key_Return);
        QVERIFY(!Popup->isVisible());
        QCOMPARE(PathList()->currentText(), QStringLiteral("/My Files"));
        QCOMPARE(fmMain->Shares[0].RemotePath, QStringLiteral("/My Files"));
    }

    // Each opening asks again: what the server offers now replaces the earlier list.
    void listIsFilledAfresh() {
        Start({SMBShare()});
        OpenList();
        QTest::keyClick(PathList()->view(), Qt::Key_Escape);
        Tools->Install(QStringLiteral("smbclient"), 0, "Disk|Backup|\n");
        OpenList();
        // Only the new output is shown: the earlier three shares were cleared, not merged, and the
        // tool ran twice.
        QCOMPARE(Offered(), QStringList{QStringLiteral("/Backup")});
        QCOMPARE(Tools->CallsOf(QStringLiteral("smbclient")).size(), 2);
    }

    // A name that would reverse or break the text around it is offered with the character shown.
    void namesThatRearrangeTheListShowReplaced() {
        // Each of the two share names contains a character that the expected list shows replaced,
        // while the text around it is kept; the expected list is also sorted.
        Tools->Install(QStringLiteral("smbclient"), 0,
                       "Disk|Photos\xe2\x80\xae"
                       "gpj.exe|\nDisk|Line\xe2\x80\xa8Two|\n");
        Start({SMBShare()});
        OpenList();
        QCOMPARE(Offered(), (QStringList{QString::fromUtf8("/Line\xef\xbf\xbdTwo"),
                                         QString::fromUtf8("/Photos\xef\xbf\xbd"
                                                           "gpj.exe")}));
    }

    void nfsExportsOffered() {
        TNetworkShare Share = NewShare(QStringLiteral("Files"), stNFS);
        Share.URL = NFSServer;
        Start({Share});
        OpenList();
        QCOMPARE(Offered(), (QStringList{"/a", "/export", "/volume1/my data"}));
        const QList<TRecordingTools::TCall> Calls = Tools->CallsOf(QStringLiteral("showmount"));
        QCOMPARE(Calls.size(), 1);
        QCOMPARE(Calls[0].Arguments.last(), NFSServer);
        QVERIFY(Tools->CallsOf(QStringLiteral("smbclient")).isEmpty());
    }

    // A server that does not answer offers nothing, and the list does not open.
    void absentServerOffersNothing() {
        // Listening and then closing yields a local port that nothing listens on.
        TNetworkShare Share = SMBShare();
        QTcpServer Closed;
        QVERIFY(Closed.listen(QHostAddress::LocalHost));
        Share.Port = Closed.serverPort();
        Closed.close();
        Start({Share});
        OpenList();
        QVERIFY(Offered().isEmpty());
        QVERIFY(!PathList()->view()->isVisible());
        // No tool ran at all, so the server is checked before any listing tool starts; the typed
        // path stays.
        QVERIFY(Tools->Calls().isEmpty());
        QCOMPARE(fmMain->Shares[0].RemotePath, QStringLiteral("/typed"));
    }

    // Closing the window as it is destroyed moves the focus out of the path field: its handler
    // must not run on a window that is half gone.
    void destroyedWithTheFocusInThePath() {
        // The focus is put in the combo's text field, whose focus-out handler would otherwise run
        // while the window is being torn down.
        Start({SMBShare()});
        PathList()->lineEdit()->setFocus();
        QTRY_VERIFY(PathList()->lineEdit()->hasFocus());
        DestroyApplicationWindows();
        // fmMain is cleared by DestroyApplicationWindows, so a crash in the handler would end the
        // test before this point.
        QVERIFY(!fmMain);
    }

    // A stored password that could not be deciphered is not sent to the server.
    void undecipheredPasswordIsNotSent() {
        // The username is enciphered with the run's key and deciphers; the password uses another
        // key, so it cannot be deciphered with this run's key.
        QVERIFY(AppTest::WritePreferences(
            ConfigHome->path(),
            "[Info]\nShareCount=1\n[Share_1]\nShareGUID={0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\n"
            "MenuName=NAS\nURL=127.0.0.1\nPort=" +
                QByteArray::number(SMBServer.serverPort()) + "\nShareType=stSMB\nUseLogin=1\nUsername=" +
                EncryptString(CipherKey().toUtf8(), QByteArray("anne")) +
                "\nPassword=" + EncryptString(QByteArray("OtherKey"), QByteArray("pass")) + "\n"));
        CreateApplicationWindows();
        fmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(fmMain));
        QCOMPARE(fmMain->Shares.size(), 1);
        auto* Tree = W<QTreeWidget>("tvDefinedShares");
        Tree->setCurrentItem(Tree->topLevelItem(0));
        // Opening the list runs no tool and offers nothing; the refusal is reported both in the
        // log and as a notification.
        OpenList();
        QVERIFY(Offered().isEmpty());
        QVERIFY(Tools->Calls().isEmpty());
        QVERIFY(AppTest::LogMessages(fmMain).contains(QStringLiteral(
            "Listing the shares of \"NAS\" refused: its stored password could not be deciphered "
            "(was the file written under another cipher key?). Enter it again in the share "
            "editor.")));
        QVERIFY(Notifications.Delivered.contains(QStringLiteral(
            "Listing the shares failed|\"NAS\": the stored password could not be deciphered, so nothing was "
            "sent to the server.")));
    }
};

// A widget test needs a full application object, so this uses QTEST_MAIN rather than the GUI-less
// main.
QTEST_MAIN(TestServerPathList)
#include "test_serverpathlist.moc"
