// The network information page against a network of the test's own: the services of its links,
// the networks of a stand-in scan tool in the application's place and the named hosts of the ARP
// table, as the page lists and draws them.
#include "apptestsupport.h"
#include "drovanaprogram.h"
#include "fakehelper.h"
#include "mainunit.h"
#include "networkpagesupport.h"
#include "notificationcenter.h"
#include "statusarea.h"
#include "testsupport.h"

#include <QGroupBox>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace AppTest;
using namespace NetworkPageTest;

namespace {

QString Cell(QTableWidget* Grid, int Row, int Column) {
    const QTableWidgetItem* Item = Grid->item(Row, Column);
    return Item ? Item->text() : QStringLiteral("<none>");
}

// The grid as drawn, and the part of it that shows one cell.
QImage Drawn(QTableWidget* Grid) {
    return Grid->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRect CellRect(QTableWidget* Grid, int Row, int Column) {
    return Grid->visualRect(Grid->model()->index(Row, Column));
}

bool HasColour(const QImage& Image, const QRect& Area, const QColor& Colour) {
    for (int Y = Area.top(); Y <= Area.bottom(); ++Y)
        for (int X = Area.left(); X <= Area.right(); ++X)
            if (Image.pixelColor(X, Y) == Colour)
                return true;
    return false;
}

// The darkest pixel of an area, by lightness.
QColor Darkest(const QImage& Image, const QRect& Area) {
    QColor Result(255, 255, 255);
    for (int Y = Area.top(); Y <= Area.bottom(); ++Y)
        for (int X = Area.left(); X <= Area.right(); ++X)
            if (Image.pixelColor(X, Y).lightness() < Result.lightness())
                Result = Image.pixelColor(X, Y);
    return Result;
}

// Pixels of an area that are not its background.
int Ink(const QImage& Image, const QRect& Area, const QColor& Background) {
    int Count = 0;
    for (int Y = Area.top(); Y <= Area.bottom(); ++Y)
        for (int X = Area.left(); X <= Area.right(); ++X)
            Count += Image.pixelColor(X, Y) != Background;
    return Count;
}

} // namespace

class TestNetworkInfo : public QObject {
    Q_OBJECT

    TSilentCenter Notifications;
    std::unique_ptr<TFakeHelper> Helper;
    TNeighbourhood Neighbourhood;
    QString NeighbourhoodProblem;
    std::unique_ptr<TScanTool> Tool;
    QTemporaryDir ConfigHome;

    QTableWidget* Services() const { return Find<QTableWidget>(fmMain, "sgNetwerkInfo"); }
    QTableWidget* WiFi() const { return Find<QTableWidget>(fmMain, "sgWiFiInfo"); }
    QTabWidget* Pages() const { return Find<QTabWidget>(fmMain, "pcShareOrPreferences"); }
    QWidget* Page() const { return Find<QWidget>(fmMain, "tsNetworkInfo"); }
    bool Logged(const QString& Message) const { return LogMessages(fmMain).contains(Message); }

    // Shows the page as a user would, and waits until it has filled itself.
    void ShowPage() {
        const int Before = Tool->Runs();
        Pages()->setCurrentWidget(Find<QWidget>(fmMain, "tsShareDefinitions"));
        Pages()->setCurrentWidget(Page());
        QTRY_VERIFY(Tool->Runs() > Before);
        QTRY_VERIFY(!fmMain->NetworkInfoBusy);
    }

private slots:
    void initTestCase() {
        NeighbourhoodProblem = Neighbourhood.Start();
        DROVANA_REQUIRE(NeighbourhoodProblem.isEmpty(), NeighbourhoodProblem);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigHome.path()));
        SetNotificationCenter(&Notifications);
        SetStatusAreaProbe([] { return true; });
        Helper = std::make_unique<TFakeHelper>();
    }
    void init() {
        Tool = std::make_unique<TScanTool>();
        QVERIFY(Tool->Write(WiFiReport));
        CreateApplicationWindows();
        const QString Folder = Tool->Folder();
        fmMain->ScanToolFolder = [Folder] { return Folder; };
        fmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(fmMain));
    }
    void cleanup() {
        DestroyApplicationWindows();
        ResetShareDefaults();
    }
    void cleanupTestCase() {
        Helper.reset();
        SetStatusAreaProbe({});
        SetNotificationCenter(nullptr);
        Neighbourhood.Stop();
    }

    void servicesOfTheLinks() {
        ShowPage();
        QTableWidget* Grid = Services();
        QCOMPARE(Grid->rowCount(), 2);
        QCOMPARE(Cell(Grid, 0, 0), QStringLiteral("Status: ONLINE"));
        QCOMPARE(Cell(Grid, 0, 2), QStringLiteral("IP: 192.0.2.1"));
        QCOMPARE(Cell(Grid, 0, 3), Neighbourhood.LocalDevice());
        QVERIFY(!Cell(Grid, 0, 1).isEmpty());
        QCOMPARE(Cell(Grid, 1, 0), QStringLiteral("Status: OFFLINE"));
        QCOMPARE(Cell(Grid, 1, 2), QStringLiteral("IP: N/A"));
        QCOMPARE(Cell(Grid, 1, 3), Neighbourhood.IdleDevice());
        // Only the dot and the name are shown, on rows of 40 pixels.
        QVERIFY(Grid->isColumnHidden(2) && Grid->isColumnHidden(3));
        QCOMPARE(Grid->rowHeight(0), 40);
        QCOMPARE(Grid->columnWidth(0), 32);
        QCOMPARE(Grid->columnWidth(1), Grid->width() - 32 - 2);

        const QImage Image = Drawn(Grid);
        const QColor Green(40, 196, 50);
        const QColor Red(249, 48, 52);
        QVERIFY(HasColour(Image, CellRect(Grid, 0, 0), Green));
        QVERIFY(!HasColour(Image, CellRect(Grid, 0, 0), Red));
        QVERIFY(HasColour(Image, CellRect(Grid, 1, 0), Red));
        QVERIFY(!HasColour(Image, CellRect(Grid, 1, 0), Green));
        // The service's name in the text colour, its address below in grey.
        QCOMPARE(Darkest(Image, CellRect(Grid, 0, 1)), Grid->palette().color(QPalette::Text));
        QVERIFY(HasColour(Image, CellRect(Grid, 0, 1), QColor(128, 128, 128)));
    }

    void wifiNetworksInOrderWithTheJoinedOneMarked() {
        ShowPage();
        QTableWidget* Grid = WiFi();
        const QStringList Expected = {"[CurrentAP: Evil|-30|1|OPEN", "attic|-40|1|SECURE",
                                      "Cafe|-120|11|OPEN", "HomeNet|-48|36|SECURE", "HomeNet|-70|6|SECURE"};
        QStringList Rows;
        for (int Row = 0; Row < Grid->rowCount(); ++Row)
            Rows << Cell(Grid, Row, 1) + QLatin1Char('|') + Cell(Grid, Row, 0) + QLatin1Char('|') +
                        Cell(Grid, Row, 2) + QLatin1Char('|') + Cell(Grid, Row, 3);
        QCOMPARE(Rows, Expected);
        // A name cannot pass itself off as the joined network: the last row of that name is marked.
        QVERIFY(Logged(QStringLiteral(
            "WiFi network update: Connected (or attempting to connect) to SSID \"HomeNet\".")));
        QCOMPARE(Grid->property("Tag").toInt(), 4);

        const QImage Image = Drawn(Grid);
        const QColor Text = Grid->palette().color(QPalette::Text);
        const QColor Grey(128, 128, 128);
        for (int Row = 0; Row < 4; ++Row)
            QCOMPARE(Darkest(Image, CellRect(Grid, Row, 1)), Grey);
        QCOMPARE(Darkest(Image, CellRect(Grid, 4, 1)), Text);
        // The same name, bold on the joined row: more ink in its first line.
        const auto FirstLine = [Grid](int Row) {
            QRect Area = CellRect(Grid, Row, 1);
            Area.setHeight(Area.height() / 2);
            return Area;
        };
        const QColor Background = Grid->palette().color(QPalette::Base);
        QVERIFY(Ink(Image, FirstLine(4), Background) > Ink(Image, FirstLine(3), Background) * 11 / 10);

        // The signal images: secured at levels 4, 4 and 2, open at level 0 (the sixth image).
        const QList<int> Images = {5 + 4, 4, 5 + 0, 4, 2};
        for (int Row = 0; Row < Grid->rowCount(); ++Row) {
            QImage Expect(32, 32, QImage::Format_RGB32);
            Expect.fill(Background);
            QPainter Painter(&Expect);
            Painter.drawPixmap(0, 0, fmMain->imgWifiIcons_Aqua[Images[Row]].pixmap(32, 32));
            Painter.end();
            const QRect Cell0 = CellRect(Grid, Row, 0);
            const QImage Shown =
                Image.copy(Cell0.left() + (40 - 32) / 2, Cell0.top() + (40 - 32) / 2, 32, 32);
            QVERIFY2(Shown == Expect, qPrintable(QStringLiteral("row %1").arg(Row)));
        }
    }

    void failedScanAndMissingTool() {
        ShowPage();
        QVERIFY(WiFi()->rowCount() > 0);
        QVERIFY(Tool->Write("[Interface: wlan0]\n[CurrentAP: HomeNet]\nScan failed\n"));
        fmMain->dbMenu_ClearLogClick();
        QTest::mouseClick(Find<QPushButton>(fmMain, "btnRefreshWifiInfo"), Qt::LeftButton);
        QCOMPARE(WiFi()->rowCount(), 0);
        QVERIFY(Logged(QStringLiteral("WiFi network update: WiFi Scan Failed (WiFi may be disabled).")));

        QTemporaryDir Empty;
        fmMain->ScanToolFolder = [&Empty]() -> QString { return Empty.path() + QLatin1Char('/'); };
        fmMain->dbMenu_ClearLogClick();
        QTest::mouseClick(Find<QPushButton>(fmMain, "btnRefreshWifiInfo"), Qt::LeftButton);
        QCOMPARE(WiFi()->rowCount(), 0);
        QVERIFY2(Logged(QStringLiteral("WiFi network update: No SSID indicated.")),
                 qPrintable(LogMessages(fmMain).join(QLatin1Char('\n'))));
        fmMain->ScanToolFolder = {};
    }

    void namedHostsOfTheARPTable() {
        ShowPage();
        QStringList Hosts;
        auto* List = Find<QListWidget>(fmMain, "lbArpData");
        for (int Row = 0; Row < List->count(); ++Row)
            Hosts << List->item(Row)->text();
        QCOMPARE(Hosts, QStringList({"Alpha  (IP: 192.0.2.13)", "nas  (IP: 192.0.2.11)",
                                     "router  (IP: 192.0.2.10)"}));
        // "Update" reads the table again.
        QVERIFY(E2E::RunIp({"neigh", "del", "192.0.2.11", "dev", Neighbourhood.LocalDevice()}));
        QTest::mouseClick(Find<QPushButton>(fmMain, "btnRefreshARPInfo"), Qt::LeftButton);
        QCOMPARE(List->count(), 2);
        QVERIFY(E2E::RunIp({"neigh", "add", "192.0.2.11", "lladdr", "02:00:00:00:00:11", "dev",
                            Neighbourhood.LocalDevice(), "nud", "permanent"}));
    }

    // While the page fills itself it says so, its panels are away, and "Update" starts nothing more.
    void refreshInProgress() {
        QString Caption;
        bool PanelsShown = true;
        // Showing the page queues its refresh; this runs inside it, where the refresh lets events run.
        Pages()->setCurrentWidget(Page());
        QTimer::singleShot(0, fmMain, [&] {
            Caption = Pages()->tabText(Pages()->indexOf(Page()));
            PanelsShown = Find<QWidget>(fmMain, "pnWiFiInfo")->isVisible();
            QTest::mouseClick(Find<QPushButton>(fmMain, "btnRefreshWifiInfo"), Qt::LeftButton);
        });
        QTRY_COMPARE(Tool->Runs(), 1);
        QTRY_VERIFY(!fmMain->NetworkInfoBusy);
        QCOMPARE(Caption, QStringLiteral("Network Info (Scanning)"));
        QVERIFY(!PanelsShown);
        QCOMPARE(Pages()->tabText(Pages()->indexOf(Page())), QStringLiteral("Network Info"));
        QVERIFY(Find<QWidget>(fmMain, "pnWiFiInfo")->isVisible());
        QTest::qWait(100);
        QCOMPARE(Tool->Runs(), 1);
        QTest::mouseClick(Find<QPushButton>(fmMain, "btnRefreshWifiInfo"), Qt::LeftButton);
        QCOMPARE(Tool->Runs(), 2);
    }
};

QTEST_MAIN(TestNetworkInfo)
#include "test_networkinfo.moc"
