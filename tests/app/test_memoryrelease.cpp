// What the application gives back once a window is hidden, on a real X server (Xvfb): the drawing
// surface of the status-bar menu goes when the menu closes and comes back whole when it opens
// again; the surface of a window that is shown stays.
#include "apptestsupport.h"
#include "drovanaprogram.h"
#include "fakehelper.h"
#include "mainunit.h"
#include "memoryrelease.h"
#include "sharetestsupport.h"
#include "statusarea.h"
#include "testsupport.h"
#include "xvfb.h"

#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace AppTest;
using namespace ShareTest;

namespace {

TXvfb* TestServer = nullptr;

bool SurfaceReleased(QWidget* Window) {
    return !Window->backingStore() || Window->backingStore()->size().isEmpty();
}

// What the X server shows where Window is: the picture a person sees.
QImage Shown(QWidget* Window) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, Window->x(), Window->y(), Window->width(), Window->height())
        .toImage();
}

// The picture once two looks a moment apart agree (the painting is done); null if they never do.
QImage SettledPicture(QWidget* Window) {
    QImage Last;
    for (int Look = 0; Look < 200; ++Look) {
        QTest::qWait(100);
        const QImage Now = Shown(Window);
        if (!Now.isNull() && Now == Last)
            return Now;
        Last = Now;
    }
    return QImage();
}

// True when Picture holds more than one colour: something was drawn on it.
bool HasContent(const QImage& Picture) {
    for (int Y = 0; Y < Picture.height(); ++Y)
        for (int X = 0; X < Picture.width(); ++X)
            if (Picture.pixel(X, Y) != Picture.pixel(0, 0))
                return true;
    return false;
}

} // namespace

class TestMemoryRelease : public QObject {
    Q_OBJECT

    TSilentCenter Notifications;
    std::unique_ptr<TFakeHelper> Helper;
    QTemporaryDir ConfigHome;

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(TestServer && TestServer->Running(),
                        TestServer ? TestServer->ErrorText() : QStringLiteral("no X server"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigHome.path()));
        SetNotificationCenter(&Notifications);
        SetStatusAreaProbe([] { return true; });
        Helper = std::make_unique<TFakeHelper>();
        CreateApplicationWindows();
        for (int I = 0; I < 40; ++I)
            fmMain->Shares.append(NewShare(QStringLiteral("Share %1").arg(I), I % 3 ? stSMB : stNFS));
        fmMain->UpdateTrayMenu();
    }
    void cleanupTestCase() {
        DestroyApplicationWindows();
        Helper.reset();
        SetStatusAreaProbe({});
        SetNotificationCenter(nullptr);
    }

    void closedMenuGivesBackItsSurfaceAndOpensAsBefore() {
        QMenu* Menu = fmMain->TrayMenu;
        Menu->popup(QPoint(40, 30));
        QVERIFY(QTest::qWaitForWindowExposed(Menu));
        QTRY_VERIFY(!SurfaceReleased(Menu));
        const QImage Before = SettledPicture(Menu);
        QVERIFY(HasContent(Before));

        Menu->hide();
        QTRY_VERIFY_WITH_TIMEOUT(SurfaceReleased(Menu), 20000);

        Menu->popup(QPoint(40, 30));
        QVERIFY(QTest::qWaitForWindowExposed(Menu));
        QTRY_COMPARE_WITH_TIMEOUT(Shown(Menu), Before, 20000);
        QCOMPARE(Menu->backingStore()->size(), Menu->size());
        Menu->hide();
    }

    void shownWindowKeepsItsSurface() {
        fmMain->TrayMenu_PreferencesClick(nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(fmMain));
        QTRY_VERIFY(!SurfaceReleased(fmMain));
        ReleaseUnusedMemory();
        QCOMPARE(fmMain->backingStore()->size(), fmMain->size());
        fmMain->hide();
        QTRY_VERIFY_WITH_TIMEOUT(SurfaceReleased(fmMain), 20000);
    }
};

int main(int argc, char** argv) {
    // The application object connects to the display when it starts, so the server comes first.
    TXvfb Server;
    TestServer = &Server;
    if (Server.Running()) {
        qputenv("DISPLAY", Server.DisplayName().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication App(argc, argv);
    TestMemoryRelease Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "test_memoryrelease.moc"
