// The status-bar menu as a desktop's status area gets it: the icon registered as a
// StatusNotifierItem on a session bus of the test's own, its menu exported over D-Bus, on a real X
// server (Xvfb). A status area asks for the menu's items when it opens the menu or one of its
// sub-menus; the items it then reads are the ones the share list asks for, and a click on one
// acts on its share.
#include "drovanaprogram.h"
#include "e2esupport.h"
#include "fakehelper.h"
#include "mainunit.h"
#include "mounttools_mountstate.h"
#include "netfsmount.h"
#include "statusarea.h"
#include "testsupport.h"
#include "xvfb.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <memory>

#include "menutestsupport.h"

using namespace MenuTest;

namespace {

TXvfb* TestServer = nullptr;
E2E::TSessionBus* TestBus = nullptr;

// The status area's side: the StatusNotifierWatcher that the icon registers with.
class TStatusArea : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ HostRegistered)
    Q_PROPERTY(int ProtocolVersion READ Protocol)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ Items)

public:
    static inline const QString Connection = QStringLiteral("test-status-area");
    bool HostRegistered() const { return true; }
    int Protocol() const { return 0; }
    QStringList Items() const {
        const QMutexLocker Lock(&Guard);
        return Registered;
    }

public slots:
    void RegisterStatusNotifierItem(const QString& Service, const QDBusMessage& Message) {
        // Either a bus name (the item at /StatusNotifierItem) or an object path of the caller.
        const QMutexLocker Lock(&Guard);
        Registered << (Service.startsWith(QLatin1Char('/')) ? Message.service() : Service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& Service);
    void StatusNotifierHostRegistered();

private:
    // It answers on a thread of its own: the application asks it with calls that wait.
    mutable QMutex Guard;
    QStringList Registered;
};

// One item of a menu layout: its id, label and children.
struct TLayoutItem {
    int Id = -1;
    QString Label;
    QString ChildrenDisplay;
    QList<TLayoutItem> Children;
};

TLayoutItem ReadLayout(const QDBusArgument& Layout) {
    TLayoutItem Item;
    QVariantMap Properties;
    Layout.beginStructure();
    Layout >> Item.Id >> Properties;
    Item.Label = Properties.value(QStringLiteral("label")).toString();
    Item.ChildrenDisplay = Properties.value(QStringLiteral("children-display")).toString();
    Layout.beginArray();
    while (!Layout.atEnd()) {
        QDBusVariant Child;
        Layout >> Child;
        Item.Children << ReadLayout(Child.variant().value<QDBusArgument>());
    }
    Layout.endArray();
    Layout.endStructure();
    return Item;
}

QStringList Labels(const TLayoutItem& Menu) {
    QStringList Result;
    for (const TLayoutItem& Child : Menu.Children)
        Result << Child.Label;
    return Result;
}

} // namespace

class TestTrayMenuExport : public QObject {
    Q_OBJECT

    TRecordingCenter Notifications;
    TFakeMountService Service;
    std::unique_ptr<TFakeHelper> Helper;
    QThread AreaThread;
    TStatusArea* Area = nullptr;
    QString ItemOwner;
    QString MenuPath;

    // Calls Method of the exported menu with Arguments, as the status area does, and waits for
    // the answer (the application answers from this thread's event loop).
    QDBusMessage CallMenu(const QString& Method, const QVariantList& Arguments) {
        QDBusMessage Call = QDBusMessage::createMethodCall(ItemOwner, MenuPath,
                                                           QStringLiteral("com.canonical.dbusmenu"), Method);
        Call.setArguments(Arguments);
        QDBusPendingCall Pending = QDBusConnection(TStatusArea::Connection).asyncCall(Call);
        if (!QTest::qWaitFor([&Pending] { return Pending.isFinished(); }, 20000))
            return QDBusMessage();
        return Pending.reply();
    }
    // The layout of the menu below Id, as far down as it goes.
    TLayoutItem Layout(int Id) {
        const QDBusMessage Reply = CallMenu(QStringLiteral("GetLayout"), {Id, -1, QStringList()});
        if (Reply.type() != QDBusMessage::ReplyMessage || Reply.arguments().size() < 2)
            return TLayoutItem();
        return ReadLayout(Reply.arguments().at(1).value<QDBusArgument>());
    }
    void AboutToShow(int Id) { CallMenu(QStringLiteral("AboutToShow"), {Id}); }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(TestServer && TestServer->Running(),
                        TestServer ? TestServer->ErrorText() : QStringLiteral("no X server"));
        DROVANA_REQUIRE(TestBus && !TestBus->Address().isEmpty(), QStringLiteral("no session bus"));
        QDBusConnection Bus = QDBusConnection::connectToBus(TestBus->Address(), TStatusArea::Connection);
        Area = new TStatusArea();
        QVERIFY(Bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), Area,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                       QDBusConnection::ExportAllSignals));
        QVERIFY(Bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        Area->moveToThread(&AreaThread);
        AreaThread.start();
        Helper = std::make_unique<TFakeHelper>();
        UseMenuStandIns(Notifications, Service, [this] { return Service.Table; });
    }
    void cleanupTestCase() {
        DropMenuStandIns();
        Helper.reset();
        QDBusConnection(TStatusArea::Connection).unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        QDBusConnection::disconnectFromBus(TStatusArea::Connection);
        Area->deleteLater();
        AreaThread.quit();
        AreaThread.wait();
    }

    // The items a status area reads once it has said it opens the menu, and then a sub-menu; a
    // click sent for an item mounts its share.
    void statusAreaGetsTheItemsWhenItOpensTheMenu() {
        CreateWindowsForMounting();
        const auto Destroy = qScopeGuard([] { DestroyApplicationWindows(); });
        TNetworkShare Office = NewMenuShare(QStringLiteral("Office"), stSMB);
        Office.URL = QStringLiteral("nas");
        Office.RemotePath = QStringLiteral("/Office");
        Office.UseVolumes = true;
        Office.IsMounted = true;
        Office.MountPoint = QStringLiteral("/run/user/0/gvfs/Office");
        // Mounted in the table too: any refresh of the states (a volume event of another program)
        // finds it so.
        TMountEntry Mounted;
        Mounted.FromName = QStringLiteral("//nas/Office");
        Mounted.MountPoint = Office.MountPoint;
        Mounted.FSTypeName = QStringLiteral("smbfs");
        Service.Table = {Mounted};
        TNetworkShare Photos = NewMenuShare(QStringLiteral("Photos"), stSMB);
        Photos.URL = QStringLiteral("nas");
        Photos.RemotePath = QStringLiteral("/Photos");
        Photos.UseVolumes = true;
        fmMain->Shares = {Office, Photos};
        fmMain->UpdateTrayMenu();

        QTRY_VERIFY_WITH_TIMEOUT(!Area->Items().isEmpty(), 20000);
        ItemOwner = Area->Items().last();
        QDBusMessage Get = QDBusMessage::createMethodCall(ItemOwner, QStringLiteral("/StatusNotifierItem"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        Get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
        QDBusPendingCall Pending = QDBusConnection(TStatusArea::Connection).asyncCall(Get);
        QTRY_VERIFY_WITH_TIMEOUT(Pending.isFinished(), 20000);
        const QDBusPendingReply<QDBusVariant> Menu = Pending;
        QVERIFY2(!Menu.isError(), qPrintable(Menu.error().message()));
        MenuPath = Menu.value().variant().value<QDBusObjectPath>().path();
        QVERIFY(!MenuPath.isEmpty());

        AboutToShow(0);
        const TLayoutItem Top = Layout(0);
        const QStringList Shown = Labels(Top);
        QVERIFY2(Shown.size() >= 3 && Shown.mid(0, 3) == (QStringList{"Office", "Photos", QString()}) &&
                     Shown.contains(QStringLiteral("Execute AutoMount")),
                 qPrintable(Shown.join('|')));
        const TLayoutItem OfficeItem = Top.Children[0];
        QCOMPARE(OfficeItem.ChildrenDisplay, QStringLiteral("submenu"));

        AboutToShow(OfficeItem.Id);
        QCOMPARE(Labels(Layout(OfficeItem.Id)),
                 (QStringList{QStringLiteral("Reveal in File Manager"), QStringLiteral("Unmount Share")}));

        const QDBusMessage Clicked =
            CallMenu(QStringLiteral("Event"), {Top.Children[1].Id, QStringLiteral("clicked"),
                                               QVariant::fromValue(QDBusVariant(0)), 0u});
        QCOMPARE(Clicked.type(), QDBusMessage::ReplyMessage);
        QVERIFY(MountRequestsDone(fmMain));
        QCOMPARE(Service.URLs, QStringList{"smb://nas/Photos"});
    }
};

int main(int argc, char** argv) {
    // The application object connects to the display when it starts, and Qt looks for a status
    // area on the session bus once: both come first.
    TXvfb Server;
    TestServer = &Server;
    E2E::TSessionBus Bus;
    if (Bus.Start().Ok) {
        TestBus = &Bus;
        qputenv("DBUS_SESSION_BUS_ADDRESS", Bus.Address().toUtf8());
    }
    if (Server.Running()) {
        qputenv("DISPLAY", Server.DisplayName().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication App(argc, argv);
    TestTrayMenuExport Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "test_traymenuexport.moc"
