// The preferences window's frame on a screen of 1920 by 1200 with a lower one beside it: its size,
// where the log pane and a stored position put it, the appearance taken from the palette in use
// (never rebuilt while painting), the page switch, the bottom buttons and the hint line of the
// share-list buttons.
#include "apptestsupport.h"
#include "desktopappearance.h"
#include "drovanaprogram.h"
#include "e2esupport.h"
#include "fakehelper.h"
#include "mactools_appearance.h"
#include "mainunit.h"
#include "mounttools.h"
#include "notificationcenter.h"
#include "sharetestsupport.h"
#include "statusarea.h"

#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

using namespace AppTest;
using namespace ShareTest;

namespace {

QPalette LightPalette() {
    QPalette Palette;
    Palette.setColor(QPalette::Window, QColor(239, 239, 239));
    Palette.setColor(QPalette::WindowText, QColor(0, 0, 0));
    Palette.setColor(QPalette::Base, QColor(255, 255, 255));
    Palette.setColor(QPalette::Text, QColor(0, 0, 0));
    Palette.setColor(QPalette::Highlight, QColor(0, 122, 255));
    Palette.setColor(QPalette::Link, QColor(0, 0, 238));
    return Palette;
}

// Unlike the light palette, this one sets AlternateBase. Its (50, 50, 50) is the log background
// the dark checks expect. Highlight (10, 132, 255) is expected unchanged as both the log text and
// the lblIsMounted colour, and WindowText (230, 230, 230) as the dark icon colour of btnAddShare.
QPalette DarkPalette() {
    QPalette Palette;
    Palette.setColor(QPalette::Window, QColor(40, 40, 40));
    Palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
    Palette.setColor(QPalette::Base, QColor(30, 30, 30));
    Palette.setColor(QPalette::AlternateBase, QColor(50, 50, 50));
    Palette.setColor(QPalette::Text, QColor(230, 230, 230));
    Palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    Palette.setColor(QPalette::Link, QColor(80, 160, 255));
    return Palette;
}

// Looks the widget up on fmMain by object name and reads Role from that widget's own palette, so
// it sees per-widget colours and not the application palette.
QColor TextColour(const char* Name, QPalette::ColorRole Role = QPalette::WindowText) {
    return Find<QWidget>(fmMain, Name)->palette().color(Role);
}

// The application's palette, as the desktop changes it; the windows hear of it from the event loop.
void SetPalette(const QPalette& Palette) {
    // The tests assert straight after this call, so the pending palette-change events must be
    // delivered here or the windows would still show the old appearance.
    QApplication::setPalette(Palette);
    QCoreApplication::processEvents();
}

// Counts every log line of fmMain containing "Updating Menu." (a case-sensitive substring match),
// so only differences between two counts mean anything.
int MenuRebuilds() {
    return int(LogMessages(fmMain).filter(QStringLiteral("Updating Menu.")).size());
}

// Relative luminance and contrast ratio as the accessibility guidelines reckon them.
double Luminance(const QColor& Colour) {
    // Converts an sRGB channel in 0..1 to linear light. For example, 0.5 becomes (0.555 /
    // 1.055)^2.4 ≈ 0.214, while 0.03 falls under 0.04045 and is simply divided by 12.92.
    const auto Linear = [](double Channel) {
        return Channel <= 0.04045 ? Channel / 12.92 : std::pow((Channel + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so white gives 1 and black gives 0.
    return 0.2126 * Linear(Colour.redF()) + 0.7152 * Linear(Colour.greenF()) +
           0.0722 * Linear(Colour.blueF());
}

// The ratio is symmetric in A and B and runs from 1 (same colour) to 21 (white on black: 1.05 /
// 0.05). The tests ask for at least 4.5.
double Contrast(const QColor& A, const QColor& B) {
    const double LA = Luminance(A);
    const double LB = Luminance(B);
    return (std::max(LA, LB) + 0.05) / (std::min(LA, LB) + 0.05);
}

// How far the strongest ink of Image, laid over Background, stands out from it.
double StrongestContrast(const QImage& Image, const QColor& Background) {
    // ARGB32 holds unpremultiplied colour, which the blend below needs. A premultiplied pixel
    // would be darkened twice.
    const QImage Pixels = Image.convertToFormat(QImage::Format_ARGB32);
    // Starts at 1, the contrast of the background with itself. An empty or fully transparent image
    // therefore returns 1 and fails every 4.5 check.
    double Strongest = 1;
    for (int Y = 0; Y < Pixels.height(); ++Y)
        for (int X = 0; X < Pixels.width(); ++X) {
            // Each pixel is blended source-over onto Background before it is measured, so faint
            // ink counts only as strongly as it shows. Black at alpha 0.5 over white becomes grey
            // 0.5, with luminance 0.214 and contrast 1.05 / 0.264 ≈ 3.98, which is under 4.5.
            const QColor Pixel = Pixels.pixelColor(X, Y);
            const double Alpha = Pixel.alphaF();
            const QColor Shown =
                QColor::fromRgbF(float(Alpha * Pixel.redF() + (1 - Alpha) * Background.redF()),
                                 float(Alpha * Pixel.greenF() + (1 - Alpha) * Background.greenF()),
                                 float(Alpha * Pixel.blueF() + (1 - Alpha) * Background.blueF()));
            // Only the single strongest pixel counts, so one well-contrasted pixel is enough for
            // the image to pass.
            Strongest = std::max(Strongest, Contrast(Shown, Background));
        }
    return Strongest;
}

// The desktop prefers dark, as a settings portal on a bus of the test's own tells.
bool PreferDarkOnTheDesktop(E2E::TSessionBus& Bus, E2E::TChild& Portal) {
    // Short-circuits: if the portal does not start, no colour scheme answer is attempted.
    // ForgetDesktopColorScheme runs only after both steps succeed.
    if (!E2E::StartSettingsPortal(Bus, Portal).Ok || !E2E::AnswerColorScheme(1))
        return false;
    ForgetDesktopColorScheme();
    return true;
}

} // namespace

// Each test works on the global fmMain. init builds it afresh in a new configuration directory
// with the light palette, and cleanup destroys it and restores the share defaults and the palette,
// so no test sees another's windows, preferences or appearance.
class TestFrame : public QObject {
    Q_OBJECT

    TSilentCenter Notifications;
    // Lives for the whole test case. It is created once in initTestCase and released in
    // cleanupTestCase before the probe and notification centre are cleared.
    std::unique_ptr<TFakeHelper> Helper;
    // Replaced in every init. Replacing it deletes the previous QTemporaryDir, which by default
    // removes that directory with its preferences.
    std::unique_ptr<QTemporaryDir> ConfigHome;

    // Shows the window through the same handler the tray menu's Preferences item uses, with no
    // sender, then waits until it is exposed so that positions and sizes read afterwards are
    // final.
    void Open() {
        fmMain->TrayMenu_PreferencesClick(nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(fmMain));
    }
    // Returns an empty array when the file is missing or unreadable, so callers' contains() checks
    // fail instead of erroring.
    QByteArray ReadPreferences() const {
        QFile Preferences(ConfigHome->path() + QStringLiteral("/Drovana/Drovana.Preferences.ini"));
        return Preferences.open(QIODevice::ReadOnly) ? Preferences.readAll() : QByteArray();
    }

private slots:
    // Runs once before all tests. The screen check guards every expected position below, which the
    // screen file written in main determines.
    void initTestCase() {
        SetNotificationCenter(&Notifications);
        SetStatusAreaProbe([] { return true; });
        Helper = std::make_unique<TFakeHelper>();
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1920, 1200));
    }
    // XDG_CONFIG_HOME is set before CreateApplicationWindows so that the new windows use the fresh
    // directory that ReadPreferences and WritePreferences address. The palette is set first so
    // each test starts light.
    void init() {
        ConfigHome = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigHome->path()));
        SetPalette(LightPalette());
        CreateApplicationWindows();
    }
    // The palette is reset after the windows are gone, so the switch back to light reaches no
    // window of the finished test.
    void cleanup() {
        DestroyApplicationWindows();
        ResetShareDefaults();
        SetPalette(LightPalette());
    }
    // Undoes initTestCase in reverse order.
    void cleanupTestCase() {
        Helper.reset();
        SetStatusAreaProbe({});
        SetNotificationCenter(nullptr);
    }

    // The window's size changes only with the log pane; it has no task-bar entry of its own.
    void fixedSizeWithoutTaskBarEntry() {
        // Minimum and maximum are equal, so the size is fixed at 1142 by 640.
        QCOMPARE(fmMain->minimumSize(), QSize(1142, 640));
        QCOMPARE(fmMain->maximumSize(), QSize(1142, 640));
        // Only the window-type bits are compared, because hint flags share the same flags value.
        QVERIFY((fmMain->windowFlags() & Qt::WindowType_Mask) == Qt::Tool);
        // Expected top-left corner: (1920 − 1142) / 2 = 389 and (1200 − 640) / 2 = 280.
        Open();
        // Centred on the desktop when first shown (to the pixel that halving rounds away).
        QVERIFY2(std::abs(fmMain->x() - (1920 - 1142) / 2) <= 1 &&
                     std::abs(fmMain->y() - (1200 - 640) / 2) <= 1,
                 qPrintable(QStringLiteral("%1, %2").arg(fmMain->x()).arg(fmMain->y())));
    }

    // The grown window is 976 pixels high, so the first row expects the top at (1200 − 976) / 2 =
    // 112.
    void revealedLogNearTheBottomCentresTheWindow_data() {
        QTest::addColumn<int>("Top");
        QTest::addColumn<int>("TopAfter");
        // 1200 - 976 - 100 = 124 pixels below the window: too close.
        QTest::newRow("near the bottom") << 100 << (1200 - 976) / 2;
        // 1200 - 976 - 50 = 174 pixels: it stays.
        QTest::newRow("room below") << 50 << 50;
    }
    void revealedLogNearTheBottomCentresTheWindow() {
        QFETCH(int, Top);
        QFETCH(int, TopAfter);
        Open();
        // Confirming the move first makes sure the later position comes from revealing the log,
        // not from an ignored move.
        fmMain->move(fmMain->x(), Top);
        QCOMPARE(fmMain->y(), Top);
        // The Control, Alt and Meta chord is pressed on the window before btnShowLog is clicked.
        QTest::keyPress(fmMain, Qt::Key_Meta, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        QTest::mouseClick(Find<QPushButton>(fmMain, "btnShowLog"), Qt::LeftButton);
        QCOMPARE(fmMain->height(), 976);
        // The minimum height grows too, so the window stays fixed at the new height rather than
        // merely being resized.
        QCOMPARE(fmMain->minimumHeight(), 976);
        QCOMPARE(fmMain->y(), TopAfter);
    }

    // On a screen lower than the grown window (the one beside, 800 pixels high) the title bar
    // stays on the screen, and that is the position saved.
    void revealedLogOnALowScreenKeepsTheTitleBarOnIt() {
        // Puts the window on the side screen, which spans x 1920 to 3200 and is 800 pixels high.
        Open();
        fmMain->move(2000, 100);
        QTest::keyPress(fmMain, Qt::Key_Meta, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        QTest::mouseClick(Find<QPushButton>(fmMain, "btnShowLog"), Qt::LeftButton);
        QCOMPARE(fmMain->height(), 976);
        // 976 pixels cannot fit into 800, so the top is pinned at 0 and x is left as it was.
        QCOMPARE(fmMain->pos(), QPoint(2000, 0));
        QTest::mouseClick(Find<QPushButton>(fmMain, "btnClosePrefs"), Qt::LeftButton);
        const QByteArray Saved = ReadPreferences();
        // The surrounding newlines make the match cover the whole line, so a value such as 0
        // followed by more digits cannot pass.
        QVERIFY2(Saved.contains("\nPrefs_Top=0\n"), Saved.constData());
    }

    // A stored position is put back only as far as a screen of now shows the window whole, title
    // bar first.
    void restoredPositionStaysOnAScreen_data() {
        // Worked rows: 1100 + 640 overruns 1200, giving 560. For the side screen, 2500 + 1142 =
        // 3642 overruns 3200, giving 2058, and 300 + 640 = 940 overruns 800, giving 160. A point
        // on no screen lands at 778, 560 on the main screen.
        QTest::addColumn<QPoint>("Stored");
        QTest::addColumn<QPoint>("Shown");
        QTest::newRow("as stored") << QPoint(300, 200) << QPoint(300, 200);
        QTest::newRow("title bar above the screen") << QPoint(300, -8) << QPoint(300, 0);
        QTest::newRow("beyond the bottom") << QPoint(300, 1100) << QPoint(300, 1200 - 640);
        QTest::newRow("left of every screen") << QPoint(-600, 200) << QPoint(0, 200);
        QTest::newRow("on the screen beside") << QPoint(2000, 100) << QPoint(2000, 100);
        QTest::newRow("partly beyond the screen beside")
            << QPoint(2500, 300) << QPoint(3200 - 1142, 800 - 640);
        QTest::newRow("on a screen that is gone") << QPoint(5000, 2000) << QPoint(1920 - 1142, 1200 - 640);
    }
    void restoredPositionStaysOnAScreen() {
        QFETCH(QPoint, Stored);
        QFETCH(QPoint, Shown);
        // The windows read their stored position when created, so they are destroyed before the
        // preferences are written and created again afterwards.
        DestroyApplicationWindows();
        QVERIFY(WritePreferences(ConfigHome->path(),
                                 QStringLiteral("[Application]\nRestoreWindowPosition=1\nPrefs_Width=1142\n"
                                                "Prefs_Height=640\nPrefs_Left=%1\nPrefs_Top=%2\n")
                                     .arg(Stored.x())
                                     .arg(Stored.y())
                                     .toUtf8()));
        CreateApplicationWindows();
        Open();
        QCOMPARE(fmMain->pos(), Shown);
    }

    void appearanceFollowsThePalette() {
        // The tree is filled before the window opens, so its icons come from the appearance in
        // force at that moment.
        fmMain->Shares = {NewShare(QStringLiteral("Media"), stSMB)};
        fmMain->RebuildShareTree(QString());
        Open();
        QVERIFY(!fmMain->DarkModeActive);
        QCOMPARE(fmMain->WiFiGridImages, &fmMain->imgWifiIcons_Aqua);
        QCOMPARE(fmMain->SubmenuImageList, &fmMain->ImageList_Submenu_Aqua);
        // The light log is the accent darkened by 30 percent, on the edit's own background.
        QCOMPARE(TextColour("memoLog", QPalette::Text), QColor(0, 85, 178));
        QCOMPARE(TextColour("memoLog", QPalette::Base), QColor(255, 255, 255));
        QCOMPARE(TextColour("lblIsMounted"), QColor(0, 0, 238));
        auto* Tree = Find<QTreeWidget>(fmMain, "tvDefinedShares");
        // The item's UserRole holds its index into the tree image lists. Comparing cacheKey checks
        // that the item shows that very icon, not just a similar-looking one.
        const int Image = Tree->topLevelItem(0)->data(0, Qt::UserRole).toInt();
        QCOMPARE(Tree->topLevelItem(0)->icon(0).cacheKey(),
                 fmMain->ImageList_TreeView_Aqua[Image].cacheKey());
        // The light icon colour is kept so the dark colour checked later can be shown to differ
        // from it.
        const QColor LightIcon =
            Find<QToolButton>(fmMain, "btnAddShare")->property("IconColour").value<QColor>();
        // The dark images are drawn only once the dark appearance is in use.
        for (const QList<QIcon>* Unused : {&fmMain->imageList_Menu_Dark, &fmMain->ImageList_Submenu_Dark,
                                           &fmMain->ImageList_TreeView_Dark, &fmMain->imgWifiIcons_Dark})
            QVERIFY(Unused->isEmpty());

        // Switching to the dark palette must switch every image list and colour without reopening
        // the window.
        SetPalette(DarkPalette());
        QVERIFY(fmMain->DarkModeActive);
        QCOMPARE(fmMain->WiFiGridImages, &fmMain->imgWifiIcons_Dark);
        QCOMPARE(fmMain->SubmenuImageList, &fmMain->ImageList_Submenu_Dark);
        QCOMPARE(TextColour("memoLog", QPalette::Text), QColor(10, 132, 255));
        QCOMPARE(TextColour("memoLog", QPalette::Base), QColor(50, 50, 50));
        QCOMPARE(TextColour("lblIsMounted"), QColor(10, 132, 255));
        QCOMPARE(Tree->topLevelItem(0)->icon(0).cacheKey(),
                 fmMain->ImageList_TreeView_Dark[Image].cacheKey());
        QCOMPARE(Find<QToolButton>(fmMain, "btnAddShare")->property("IconColour").value<QColor>(),
                 QColor(230, 230, 230));
        QVERIFY(LightIcon != QColor(230, 230, 230));
        // Emitting aboutToShow fills the tray menu as opening it would, without showing it.
        emit fmMain->TrayMenu->aboutToShow();
        QAction* ShareItem = fmMain->TrayMenu->actions().first();
        QCOMPARE(ShareItem->text(), QStringLiteral("Media"));
        // An unmounted share's menu image sits at the index of its share type.
        QCOMPARE(ShareItem->icon().cacheKey(), fmMain->imageList_Menu_Dark[int(stSMB)].cacheKey());

        // Back on light, the Aqua lists are in use again. The dark lists, now drawn, are simply no
        // longer referenced.
        SetPalette(LightPalette());
        QVERIFY(!fmMain->DarkModeActive);
        QCOMPARE(fmMain->WiFiGridImages, &fmMain->imgWifiIcons_Aqua);
        QCOMPARE(TextColour("memoLog", QPalette::Text), QColor(0, 85, 178));
        QCOMPARE(Tree->topLevelItem(0)->icon(0).cacheKey(),
                 fmMain->ImageList_TreeView_Aqua[Image].cacheKey());
    }

    // A desktop that prefers dark while the palette stays light: the window is drawn light, and so
    // are the images on it and in the menu.
    void imagesFollowThePaletteInUse() {
        // Bus and Portal live only for this test. The portal is stopped at its end.
        E2E::TSessionBus Bus;
        E2E::TChild Portal;
        QVERIFY(PreferDarkOnTheDesktop(Bus, Portal));
        // The desktop now reports dark while the application palette is still the light one from
        // init.
        QVERIFY(IsDarkMode());
        TNetworkShare Mounted = NewShare(QStringLiteral("Films"), stNFS);
        Mounted.IsMounted = true;
        fmMain->Shares = {NewShare(QStringLiteral("Media"), stSMB), Mounted};
        fmMain->RebuildShareTree(QString());
        Open();
        // Applied explicitly so that the decision is made while the desktop prefers dark. It must
        // still follow the light palette.
        fmMain->ApplyAppearance();
        QVERIFY(!fmMain->DarkModeActive);
        QCOMPARE(fmMain->SubmenuImageList, &fmMain->ImageList_Submenu_Aqua);
        QCOMPARE(fmMain->WiFiGridImages, &fmMain->imgWifiIcons_Aqua);
        auto* Tree = Find<QTreeWidget>(fmMain, "tvDefinedShares");
        const int Image = Tree->topLevelItem(0)->data(0, Qt::UserRole).toInt();
        QCOMPARE(Tree->topLevelItem(0)->icon(0).cacheKey(),
                 fmMain->ImageList_TreeView_Aqua[Image].cacheKey());
        emit fmMain->TrayMenu->aboutToShow();
        const QList<QAction*> Items = fmMain->TrayMenu->actions();
        QCOMPARE(Items[0]->icon().cacheKey(), fmMain->imageList_Menu_Aqua[int(stSMB)].cacheKey());
        // A mounted share's image is taken ten entries further into the menu list than an
        // unmounted one of the same type.
        QCOMPARE(Items[1]->icon().cacheKey(), fmMain->imageList_Menu_Aqua[10 + int(stNFS)].cacheKey());
        // Only the mounted entry is expected to carry a submenu. Emitting its aboutToShow fills it
        // with two actions.
        QVERIFY(Items[1]->menu());
        emit Items[1]->menu()->aboutToShow();
        QCOMPARE(Items[1]->menu()->actions().size(), 2);
        // The submenu images are measured against the tray menu's Window colour at the menu's
        // 16-pixel size.
        const QColor Menu = fmMain->TrayMenu->palette().color(QPalette::Window);
        for (QAction* Item : Items[1]->menu()->actions())
            QVERIFY(StrongestContrast(Item->icon().pixmap(16, 16).toImage(), Menu) >= 4.5);
        // The button icon must not take the dark icon colour while the palette is light.
        QVERIFY(Find<QToolButton>(fmMain, "btnAddShare")->property("IconColour").value<QColor>() !=
                QColor(230, 230, 230));
        Portal.Stop();
    }

    // Each image stands out from what it is drawn on, at the size it is drawn: menus draw item
    // images in a square of 16 pixels, the tree at 48 by 16.
    void imagesReadableInBothAppearances_data() {
        QTest::addColumn<bool>("Dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void imagesReadableInBothAppearances() {
        QFETCH(bool, Dark);
        fmMain->Shares = {NewShare(QStringLiteral("Media"), stSMB)};
        fmMain->RebuildShareTree(QString());
        Open();
        // The palette is changed after opening, so the dark row also exercises a switch on a shown
        // window. The light row changes nothing from init.
        SetPalette(Dark ? DarkPalette() : LightPalette());
        QCOMPARE(fmMain->DarkModeActive, Dark);
        const QList<QIcon>& Menu = Dark ? fmMain->imageList_Menu_Dark : fmMain->imageList_Menu_Aqua;
        const QList<QIcon>& Sub = Dark ? fmMain->ImageList_Submenu_Dark : fmMain->ImageList_Submenu_Aqua;
        const QList<QIcon>& Tree = Dark ? fmMain->ImageList_TreeView_Dark : fmMain->ImageList_TreeView_Aqua;
        const QColor MenuBackground = fmMain->TrayMenu->palette().color(QPalette::Window);
        const QColor TreeBackground =
            Find<QTreeWidget>(fmMain, "tvDefinedShares")->palette().color(QPalette::Base);
        // The menu list holds 20 images and the submenu list 3. The loop below indexes the menu
        // and tree lists up to 2 × ShareTypeCount.
        QCOMPARE(Menu.size(), 20);
        QCOMPARE(Sub.size(), 3);
        // Type and Type + ShareTypeCount share one Kind, so both halves of each list are checked
        // for every listed kind.
        for (int Type = 0; Type < 2 * ShareTypeCount; ++Type) {
            // What stands for a kind of share that no menu lists may be empty.
            const int Kind = Type % ShareTypeCount;
            // Kinds at or after stUndefined are skipped.
            if (Kind >= int(stUndefined))
                continue;
            // QIcon::pixmap may return a smaller pixmap than requested, so the size is checked
            // before the contrast is measured.
            const QPixmap Shown = Menu[Type].pixmap(16, 16);
            QCOMPARE(Shown.size(), QSize(16, 16));
            const double Menu16 = StrongestContrast(Shown.toImage(), MenuBackground);
            QVERIFY2(Menu16 >= 4.5, qPrintable(QStringLiteral("menu image %1: %2").arg(Type).arg(Menu16)));
            // The menu image must also render at the tree's 48 by 16. Contrast at that size is
            // measured on the tree list against the tree's Base colour.
            const QPixmap Wide = Menu[Type].pixmap(48, 16);
            QCOMPARE(Wide.size(), QSize(48, 16));
            const double InTree = StrongestContrast(Tree[Type].pixmap(48, 16).toImage(), TreeBackground);
            QVERIFY2(InTree >= 4.5, qPrintable(QStringLiteral("tree image %1: %2").arg(Type).arg(InTree)));
        }
        // Submenu images are drawn only in menus, so only the 16-pixel size and the menu
        // background are checked.
        for (int Index = 0; Index < Sub.size(); ++Index) {
            const QPixmap Shown = Sub[Index].pixmap(16, 16);
            QCOMPARE(Shown.size(), QSize(16, 16));
            QVERIFY(StrongestContrast(Shown.toImage(), MenuBackground) >= 4.5);
        }
    }

    // Painting draws; it rebuilds nothing. A change of the palette rebuilds the menu once.
    void paintingRebuildsNothing() {
        fmMain->Shares = {NewShare(QStringLiteral("Media"), stSMB)};
        fmMain->RebuildShareTree(QString());
        Open();
        // Flushes any rebuild still queued from opening the window, so that the baseline count
        // includes it.
        QCoreApplication::processEvents();
        const int Before = MenuRebuilds();
        // The action pointers are kept to show afterwards that the menu was not refilled with new
        // actions.
        emit fmMain->TrayMenu->aboutToShow();
        const QList<QAction*> Items = fmMain->TrayMenu->actions();
        QCOMPARE(Items.first()->text(), QStringLiteral("Media"));
        // repaint paints synchronously, so three full paints happen here, whatever the event loop
        // merges.
        for (int Paint = 0; Paint < 3; ++Paint) {
            fmMain->repaint();
            QCoreApplication::processEvents();
        }
        QCOMPARE(MenuRebuilds(), Before);
        QCOMPARE(fmMain->TrayMenu->actions(), Items);
        SetPalette(DarkPalette());
        // Exactly one more rebuild: more than one would mean a palette change triggers repeated
        // rebuilds.
        QCOMPARE(MenuRebuilds(), Before + 1);
    }

    void returningToTheSharePage() {
        // Row 0 is a separator and row 1 a share, which decide whether btnGotoAdvancedSettings
        // should show.
        fmMain->Shares = {NewSeparator(QStringLiteral("Office")), NewShare(QStringLiteral("Media"), stSMB)};
        fmMain->RebuildShareTree(QString());
        Open();
        auto* Pages = Find<QTabWidget>(fmMain, "pcShareOrPreferences");
        auto* Tree = Find<QTreeWidget>(fmMain, "tvDefinedShares");
        auto* Advanced = Find<QPushButton>(fmMain, "btnGotoAdvancedSettings");
        // With the share selected, the button is hidden by hand and the pages are switched away
        // and back. Returning to the share page must show it again.
        Tree->setCurrentItem(Tree->topLevelItem(1));
        Advanced->hide();
        Pages->setCurrentWidget(Find<QWidget>(fmMain, "tsPreferences"));
        Pages->setCurrentWidget(Find<QWidget>(fmMain, "tsShareDefinitions"));
        QVERIFY(Advanced->isVisibleTo(fmMain));
        // Selecting the separator hides the button, and a later return to the share page must not
        // show it.
        Tree->setCurrentItem(Tree->topLevelItem(0));
        QVERIFY(!Advanced->isVisibleTo(fmMain));
        Pages->setCurrentWidget(Find<QWidget>(fmMain, "tsPreferences"));
        Pages->setCurrentWidget(Find<QWidget>(fmMain, "tsShareDefinitions"));
        QVERIFY(!Advanced->isVisibleTo(fmMain));

        // The polling setting that the share editor pointed at is plain again once left.
        QTest::mouseClick(Find<QLabel>(fmMain, "lblAdvOptions_Polling"), Qt::LeftButton);
        // Clicking the label jumps to the preferences page and marks the polling box bold.
        QCOMPARE(Pages->currentWidget()->objectName(), QStringLiteral("tsPreferences"));
        QVERIFY(Find<QWidget>(fmMain, "cbPrefs_SSHStatusPolling")->font().bold());
        Pages->setCurrentWidget(Find<QWidget>(fmMain, "tsShareDefinitions"));
        QVERIFY(!Find<QWidget>(fmMain, "cbPrefs_SSHStatusPolling")->font().bold());
        QVERIFY(!Find<QWidget>(fmMain, "lblPrefs_SSHStatusPolling")->font().bold());
    }

    // Closing only hides the window: the application is not quitting, and the preferences file has
    // been written.
    void closeButtonHidesAndSaves() {
        Open();
        QTest::mouseClick(Find<QPushButton>(fmMain, "btnClosePrefs"), Qt::LeftButton);
        QVERIFY(!fmMain->isVisible());
        QVERIFY(!fmMain->Quitting);
        QVERIFY(ReadPreferences().contains("[Application]"));
    }

    void hintLineNamesTheButtonUnderThePointer() {
        Open();
        auto* Hint = Find<QLabel>(fmMain, "lblButtonHint");
        auto* Mount = Find<QToolButton>(fmMain, "btnTestShare");
        // The event is at local point (2, 2), inside the button. The same event object is sent
        // again to the second button below.
        QEnterEvent Enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(Mount, &Enter);
        QCOMPARE(Hint->text(),
                 QStringLiteral("Mount the selected Share or open the selected SSH connection"));
        // Leaving clears the hint line to an empty string.
        QEvent Leave(QEvent::Leave);
        QCoreApplication::sendEvent(Mount, &Leave);
        QCOMPARE(Hint->text(), QString());
        QCoreApplication::sendEvent(Find<QToolButton>(fmMain, "btnUnmountShare"), &Enter);
        QCOMPARE(Hint->text(), QStringLiteral("Unmount or Close the selected Share or SSH connection"));
    }
};

// Describes a main screen and a side screen to the offscreen platform before the application
// exists, then runs the tests.
int main(int argc, char** argv) {
    // A screen of a known size: where the window goes depends on it.
    QTemporaryDir Config;
    // Config must outlive QApplication, because the platform reads the file when the application
    // is constructed.
    const QString Screens = Config.filePath(QStringLiteral("screens.json"));
    QFile File(Screens);
    // Gives up with status 1 before any test if the screen file cannot be written.
    if (!File.open(QIODevice::WriteOnly))
        return 1;
    // Beside it a lower one, where the window with its log pane does not fit.
    File.write(R"({"screens": [{"name": "main", "x": 0, "y": 0, "width": 1920, "height": 1200,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
                  {"name": "side", "x": 1920, "y": 0, "width": 1280, "height": 800,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    File.close();
    // Set before QApplication is constructed, because the platform plugin and its screens are
    // chosen during construction.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(Screens));
    QApplication App(argc, argv);
    // qExec gets the command line so that single tests or data rows can be picked from it.
    TestFrame Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "test_frame.moc"
