/*
 * Builds and fills the network information page, which has three panels: network services in a
 * grid, Wi-Fi networks in a second grid, and ARP host lines in a list. Each refresh runs a parser
 * or external tool synchronously and writes its rows into the widgets. The grids keep every row's
 * data in four columns, two of them hidden, and TNetworkGridDelegate reads those sibling cells
 * back to draw a status dot or signal icon and two lines of text. NetworkInfoBusy is shared by the
 * show handler and the three Update buttons, so only one refresh runs at a time.
 */
#include "mainunit.h"

#include "drawnpixmap.h"
#include "eventhook.h"
#include "mactools_network.h"
#include "networkinfotext.h"
#include "processrunner.h"
#include "scopedflag.h"
#include "vrx_VersionInfo.h"

#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

// The network information page: the network services, the Wi-Fi networks in range (from the scan
// tool beside the application) and the named hosts of the ARP table, each in its own panel with
// an "Update" button. The two grids draw their cells themselves.

namespace {

const QString PageCaption = QStringLiteral("Network Info");
const QString ScanningCaption = QStringLiteral("Network Info (Scanning)");
const QString ScanTool = QStringLiteral("wavelist");
// Both the scan tool and arp are given 30000 ms, that is 30 seconds, to finish.
constexpr int ToolTimeoutMs = 30000;

constexpr int GridRowHeight = 40;
constexpr int NetworkDotColumnWidth = 32;
constexpr int NetworkNameColumnWidth = 217;
constexpr int WiFiSignalColumnWidth = 40;
constexpr int WiFiNameColumnWidth = 150;
constexpr int WiFiImageSize = 32;
// Five signal levels (0 to 4) for each security kind; BuildWiFiImageLists draws twice this many
// icons.
constexpr int WiFiLevels = 5;
constexpr int FirstLinePixelSize = 13;
constexpr int SecondLinePixelSize = 11;
constexpr int ExplanationPixelSize = 11;

const QColor OnlineColour(40, 196, 50);
const QColor OfflineColour(249, 48, 52);
const QColor DarkFirstLineColour(255, 255, 255);
const QColor DarkSecondLineColour(192, 192, 192);
const QColor LightSecondLineColour(128, 128, 128);
const QColor ExplanationColour(128, 128, 128);

// arp lives in an administrator's folder, which a user's search path may leave out.
QString ArpProgram() {
    // Looks in the user's search path first, then in the two administrator folders; if neither
    // finds it, the bare name is returned and the process start has to resolve it.
    QString Found = QStandardPaths::findExecutable(QStringLiteral("arp"));
    if (Found.isEmpty())
        Found = QStandardPaths::findExecutable(QStringLiteral("arp"),
                                               {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return Found.isEmpty() ? QStringLiteral("arp") : Found;
}

// A fan of a dot and three arcs, the first Level of them in full ink; a padlock for a secured
// network.
QIcon WiFiImage(int Level, bool Secured, bool Dark) {
    // The dot is in full ink from Level 1, and arc n is in full ink only when Level exceeds n. So
    // Level 0 is all faint, Level 2 gives the dot and the first arc, and Level 4 gives the dot and
    // all three arcs.
    return QIcon(DrawnPixmap(WiFiImageSize, WiFiImageSize, 1, [&](QPainter& Painter) {
        const QColor Ink = Dark ? QColor(235, 235, 235) : QColor(50, 50, 50);
        QColor Faint = Ink;
        Faint.setAlpha(60);
        const QPointF Centre(14, 26);
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(Level >= 1 ? Ink : Faint);
        Painter.drawEllipse(Centre, 2.5, 2.5);
        for (int Arc = 1; Arc <= 3; ++Arc) {
            // Radii are 8.5, 14.5 and 20.5 around a centre near the bottom; each arc spans the 90
            // degrees from 45 to 135, in the sixteenths of a degree that Qt expects.
            const qreal Radius = 2.5 + Arc * 6.0;
            Painter.setPen(QPen(Level > Arc ? Ink : Faint, 3.0, Qt::SolidLine, Qt::RoundCap));
            Painter.setBrush(Qt::NoBrush);
            Painter.drawArc(QRectF(Centre.x() - Radius, Centre.y() - Radius, 2 * Radius, 2 * Radius), 45 * 16,
                            90 * 16);
        }
        if (Secured) {
            Painter.setPen(QPen(Ink, 1.6));
            Painter.setBrush(Qt::NoBrush);
            Painter.drawArc(QRectF(24, 17, 6, 8), 0, 180 * 16);
            Painter.setPen(Qt::NoPen);
            Painter.setBrush(Ink);
            Painter.drawRoundedRect(QRectF(22.5, 21, 9, 8), 1.5, 1.5);
        }
    }));
}

QString CellText(const QModelIndex& Index, int Column) {
    // Reads any column of the index's row, including the hidden columns 2 and 3.
    return Index.sibling(Index.row(), Column).data().toString();
}

// Two lines of a cell, placed as one block in the middle of the row.
void DrawTwoLines(QPainter* Painter, const QRect& Cell, const QString& First, const QFont& FirstFont,
                  const QColor& FirstColour, const QString& Second, const QFont& SecondFont,
                  const QColor& SecondColour) {
    const int FirstHeight = QFontMetrics(FirstFont).height();
    const int SecondHeight = QFontMetrics(SecondFont).height();
    // Row height is taken from GridRowHeight rather than the cell, which holds only because
    // SetUpGrid fixes every row at that height. The counted block height includes an extra fifth
    // of the second line's height. For example, with heights 16 and 13 this is (40 - (2 + 16 +
    // 13)) / 2 = 4.
    const int Top = (GridRowHeight - (SecondHeight / 5 + FirstHeight + SecondHeight)) / 2;
    const int Left = Cell.left() + 4;
    const int Width = Cell.right() - Left;
    Painter->setFont(FirstFont);
    Painter->setPen(FirstColour);
    Painter->drawText(QRect(Left, Cell.top() + Top, Width, FirstHeight), Qt::AlignLeft | Qt::AlignTop, First);
    Painter->setFont(SecondFont);
    Painter->setPen(SecondColour);
    Painter->drawText(QRect(Left, Cell.top() + Top + FirstHeight, Width, SecondHeight),
                      Qt::AlignLeft | Qt::AlignTop, Second);
}

// Draws the cells of one of the two grids; only the first two columns are shown.
class TNetworkGridDelegate : public QStyledItemDelegate {
public:
    // AWiFi selects the Wi-Fi drawing for columns 0 and 1; otherwise the service drawing is used.
    // AWindow supplies dark mode state and the icon list.
    TNetworkGridDelegate(TfmMain* AWindow, bool AWiFi, QObject* Parent)
        : QStyledItemDelegate(Parent), Window(AWindow), WiFi(AWiFi) {}

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override {
        const QRect Cell = Option.rect;
        Painter->save();
        Painter->setClipRect(Cell);
        // Every cell gets its selected or base background, so columns other than 0 and 1 show only
        // that background.
        Painter->fillRect(Cell,
                          Option.palette.brush(Option.state & QStyle::State_Selected ? QPalette::Highlight
                                                                                     : QPalette::Base));
        if (Index.column() == 0)
            WiFi ? DrawSignal(Painter, Option, Index) : DrawStatusDot(Painter, Option, Index);
        else if (Index.column() == 1)
            WiFi ? DrawNetworkName(Painter, Option, Index) : DrawServiceName(Painter, Option, Index);
        Painter->restore();
    }

private:
    void DrawStatusDot(QPainter* Painter, const QStyleOptionViewItem& Option,
                       const QModelIndex& Index) const {
        const QString Dot = QStringLiteral("\u25CF");
        const QFontMetrics Metrics(Option.font);
        const QSize Size(Metrics.horizontalAdvance(Dot), Metrics.height());
        const QRect Cell = Option.rect;
        Painter->setFont(Option.font);
        // A red dot is drawn when the status column contains "OFFLINE"; anything else, empty text
        // included, gives a green dot.
        Painter->setPen(CellText(Index, 0).contains(QLatin1String("OFFLINE")) ? OfflineColour : OnlineColour);
        // Centres the glyph by its advance and line height within the cell.
        Painter->drawText(QRect(QPoint(Cell.left() + (Cell.width() - Size.width()) / 2,
                                       Cell.top() + (Cell.height() - Size.height()) / 2),
                                Size),
                          Qt::AlignLeft | Qt::AlignTop, Dot);
    }

    void DrawServiceName(QPainter* Painter, const QStyleOptionViewItem& Option,
                         const QModelIndex& Index) const {
        const bool Dark = Window->DarkModeActive;
        // The second line is built from all four stored columns: status, name, address and device.
        const QString Second = ServiceDetailLine(
            {CellText(Index, 0), CellText(Index, 1), CellText(Index, 2), CellText(Index, 3)});
        DrawTwoLines(Painter, Option.rect, CellText(Index, 1), Sized(Option.font, FirstLinePixelSize, false),
                     Dark ? DarkFirstLineColour : Option.palette.color(QPalette::Text), Second,
                     Sized(Option.font, SecondLinePixelSize, false),
                     Dark ? DarkSecondLineColour : LightSecondLineColour);
    }

    void DrawSignal(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
        bool IsNumber = false;
        int RSSI = CellText(Index, 0).toInt(&IsNumber);
        // A missing or non-numeric RSSI is treated as -100, which presumably maps to the weakest
        // level.
        if (!IsNumber)
            RSSI = -100;
        int Level = RSSIToLevel(RSSI, WiFiLevels - 1);
        // Open networks are shifted by WiFiLevels into the second half of the icon list, which
        // BuildWiFiImageLists fills with unlocked icons. RefreshWiFiInfo writes "OPEN" there,
        // which does not contain "SECURE".
        if (!CellText(Index, 3).contains(QLatin1String("SECURE")))
            Level += WiFiLevels;
        const QList<QIcon>* Images = Window->WiFiGridImages;
        // With no icon list yet, or a level outside it, the cell keeps just its background.
        if (!Images || Level < 0 || Level >= Images->size())
            return;
        const auto* Grid = qobject_cast<const QTableView*>(Option.widget);
        const int ColumnWidth = Grid ? Grid->columnWidth(0) : Option.rect.width();
        // For example, with the 40-pixel signal column and 32-pixel icons, the icon sits 4 pixels
        // in from the left and 4 down from the top.
        Painter->drawPixmap(Option.rect.left() + (ColumnWidth - WiFiImageSize) / 2,
                            Option.rect.top() + (GridRowHeight - WiFiImageSize) / 2,
                            (*Images)[Level].pixmap(WiFiImageSize, WiFiImageSize));
    }

    void DrawNetworkName(QPainter* Painter, const QStyleOptionViewItem& Option,
                         const QModelIndex& Index) const {
        const bool Dark = Window->DarkModeActive;
        // The grid's "Tag" property holds the row of the joined network. With -1 no row matches,
        // so every name is grey and none is bold.
        const bool Joined = Option.widget && Option.widget->property("Tag").toInt() == Index.row();
        const QColor Colour = Joined ? (Dark ? DarkFirstLineColour : Option.palette.color(QPalette::Text))
                                     : (Dark ? DarkSecondLineColour : LightSecondLineColour);
        // The detail line is built from the channel (column 2) and the RSSI text (column 0).
        const QString Second = WiFiDetailLine(CellText(Index, 2), CellText(Index, 0));
        DrawTwoLines(Painter, Option.rect, CellText(Index, 1), Sized(Option.font, FirstLinePixelSize, Joined),
                     Colour, Second, Sized(Option.font, SecondLinePixelSize, false), Colour);
    }

    static QFont Sized(QFont Font, int PixelSize, bool Bold) {
        Font.setPixelSize(PixelSize);
        Font.setBold(Bold);
        return Font;
    }

    TfmMain* Window;
    bool WiFi;
};

void SetUpGrid(QTableWidget* Grid, int FirstWidth, int SecondWidth, QAbstractItemDelegate* Delegate) {
    Grid->setItemDelegate(Delegate);
    Grid->horizontalHeader()->hide();
    Grid->verticalHeader()->hide();
    // Lowering the minimum keeps it from holding rows taller than GridRowHeight.
    Grid->verticalHeader()->setMinimumSectionSize(1);
    Grid->verticalHeader()->setDefaultSectionSize(GridRowHeight);
    Grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Grid->setColumnWidth(0, FirstWidth);
    Grid->setColumnWidth(1, SecondWidth);
    // Columns 2 and 3 only carry data for the delegate.
    Grid->setColumnHidden(2, true);
    Grid->setColumnHidden(3, true);
}

void SetCell(QTableWidget* Grid, int Row, int Column, const QString& Text) {
    // The grid takes ownership of the new item and replaces any item already in the cell.
    Grid->setItem(Row, Column, new QTableWidgetItem(Text));
}

// The two visible columns fill the grid.
void FitNameColumn(QTableWidget* Grid) {
    // For example, a 300-pixel grid with a 32-pixel dot column gives the name column 266 pixels.
    // Grids narrower than the first column plus 2 give 0 instead of a negative width.
    Grid->setColumnWidth(1, std::max(0, Grid->width() - Grid->columnWidth(0) - 2));
}

} // namespace

void TfmMain::BuildWiFiImageLists() {
    const bool Dark = DarkModeActive;
    // Ten icons: indexes 0 to 4 are secured and 5 to 9 open, each with level Index % 5. This is
    // the layout DrawSignal indexes into.
    DrawImagesOnce(Dark ? imgWifiIcons_Dark : imgWifiIcons_Aqua, 2 * WiFiLevels,
                   [Dark](int Index) { return WiFiImage(Index % WiFiLevels, Index < WiFiLevels, Dark); });
}

void TfmMain::CreateNetworkInfoComponents() {
    SetUpGrid(sgNetwerkInfo, NetworkDotColumnWidth, NetworkNameColumnWidth,
              new TNetworkGridDelegate(this, false, sgNetwerkInfo));
    SetUpGrid(sgWiFiInfo, WiFiSignalColumnWidth, WiFiNameColumnWidth,
              new TNetworkGridDelegate(this, true, sgWiFiInfo));
    // Starts with no joined row, so nothing is bold before the first scan.
    sgWiFiInfo->setProperty("Tag", -1);
    for (QLabel* Title : {lblNetwerkInfoTitle, lblWiFiInfoTitle, lblArpInfoTitle}) {
        QFont Font = Title->font();
        Font.setBold(true);
        Title->setFont(Font);
    }
    for (QLabel* Explanation : {lblNetwerkInfoExplain, lblWiFiInfoExplain, lblArpInfoExplain}) {
        QFont Font = Explanation->font();
        Font.setPixelSize(ExplanationPixelSize);
        Explanation->setFont(Font);
        QPalette Palette = Explanation->palette();
        Palette.setColor(QPalette::WindowText, ExplanationColour);
        Explanation->setPalette(Palette);
    }
}

void TfmMain::ConnectNetworkInfoHandlers() {
    // The page fills itself each time it is shown; the refresh waits until the page is on the
    // screen, so that its caption can say that it is scanning.
    new TEventHook(tsNetworkInfo, [this](QEvent* Event) {
        if (Event->type() == QEvent::Show)
            QTimer::singleShot(0, this, Handler("tsNetworkInfoShow", [this] { tsNetworkInfoShow(); }));
        return false;
    });
    connect(btnRefreshNetworkInfo, &QPushButton::clicked, this,
            Handler("btnRefreshNetworkInfoClick", [this] { UpdateNetworkInfo(); }));
    connect(btnRefreshWifiInfo, &QPushButton::clicked, this,
            Handler("btnRefreshWifiInfoClick", [this] { UpdateWiFiInfo(); }));
    connect(btnRefreshARPInfo, &QPushButton::clicked, this,
            Handler("btnRefreshARPInfoClick", [this] { UpdateARPInfo(); }));
    for (const auto& [Grid, Where] :
         {std::pair{sgNetwerkInfo, "pnNetwerkInfoResize"}, std::pair{sgWiFiInfo, "pnWiFiInfoResize"}}) {
        // The binding's members are copied into plain locals, and the lambda captures those
        // locals.
        QTableWidget* Resized = Grid;
        const char* Name = Where;
        new TEventHook(Resized, [this, Resized, Name](QEvent* Event) {
            if (Event->type() == QEvent::Resize)
                Guarded(Name, [Resized] { FitNameColumn(Resized); });
            return false;
        });
    }
}

void TfmMain::tsNetworkInfoShow() {
    // The deferred call may arrive after the page is hidden again, or while another refresh holds
    // the flag; both cases return at once.
    if (NetworkInfoBusy || !tsNetworkInfo->isVisible())
        return;
    // Holds NetworkInfoBusy for this scope, so Update clicks during the refreshes are ignored by
    // RefreshOnce.
    const TScopedFlag Busy(NetworkInfoBusy);
    const int Page = pcShareOrPreferences->indexOf(tsNetworkInfo);
    const QList<QWidget*> Panels = {pnNetwerkInfo, pnWiFiInfo, pnArpInfo};
    // Whatever happens on the way, the page ends up showing its panels again.
    struct TRestore {
        TfmMain* Window;
        int Page;
        QList<QWidget*> Panels;
        ~TRestore() {
            for (QWidget* Panel : Panels)
                Panel->show();
            Window->pcShareOrPreferences->setTabText(Page, PageCaption);
        }
    };
    pcShareOrPreferences->setTabText(Page, ScanningCaption);
    for (QWidget* Panel : Panels)
        Panel->hide();
    // The refreshes wait for their tools, which lets the page show that it scans meanwhile.
    const TRestore Restore{this, Page, Panels};
    // Services, Wi-Fi and ARP refresh in this order, each waiting for its own work to finish.
    RefreshNetworkInfo();
    RefreshWiFiInfo();
    RefreshARPInfo();
}

void TfmMain::UpdateNetworkInfo() {
    // Refreshes only the services panel, without hiding panels or changing the caption.
    RefreshOnce(&TfmMain::RefreshNetworkInfo);
}

void TfmMain::UpdateWiFiInfo() {
    RefreshOnce(&TfmMain::RefreshWiFiInfo);
}

void TfmMain::UpdateARPInfo() {
    RefreshOnce(&TfmMain::RefreshARPInfo);
}

void TfmMain::RefreshOnce(void (TfmMain::*Refresh)()) {
    // Shares the flag with tsNetworkInfoShow, so a click during any refresh does nothing.
    if (NetworkInfoBusy)
        return;
    const TScopedFlag Busy(NetworkInfoBusy);
    (this->*Refresh)();
}

void TfmMain::RefreshNetworkInfo() {
    const QString Text = NetworkInterfacesText();
    // Updates are off during the rebuild so the grid is not repainted row by row.
    sgNetwerkInfo->setUpdatesEnabled(false);
    // Without any service the table keeps what it showed.
    if (!Text.isEmpty()) {
        const QList<TNetworkServiceRow> Rows = NetworkServiceRows(Text);
        // Clearing to zero rows first discards the old items before the new count is set.
        sgNetwerkInfo->setRowCount(0);
        sgNetwerkInfo->setRowCount(int(Rows.size()));
        for (int Row = 0; Row < Rows.size(); ++Row) {
            SetCell(sgNetwerkInfo, Row, 0, Rows[Row].Status);
            SetCell(sgNetwerkInfo, Row, 1, Rows[Row].Name);
            SetCell(sgNetwerkInfo, Row, 2, Rows[Row].Address);
            SetCell(sgNetwerkInfo, Row, 3, Rows[Row].Device);
        }
    }
    sgNetwerkInfo->setUpdatesEnabled(true);
}

void TfmMain::RefreshWiFiInfo() {
    sgWiFiInfo->setUpdatesEnabled(false);
    AddToLog(QStringLiteral("WiFi network update: Scanning"), true);
    // ScanToolFolder is used when set, otherwise the application folder. The name is appended
    // directly, so the folder string must end with a separator.
    const QString Folder = ScanToolFolder ? ScanToolFolder() : AppFolder();
    // A tool that cannot be started reports nothing, which reads as no Wi-Fi.
    const TProcessResult Run = RunProcess(Folder + ScanTool, {}, ToolTimeoutMs);
    const TWiFiScanReport Report = ParseWiFiScanReport(Run.Output);
    // Rows are cleared before the outcome is checked, so a failed scan leaves the grid empty.
    sgWiFiInfo->setRowCount(0);
    if (Report.ScanFailed) {
        AddToLog(QStringLiteral("WiFi network update: WiFi Scan Failed (WiFi may be disabled)."), true);
    } else {
        if (Report.CurrentNetwork.isEmpty())
            AddToLog(QStringLiteral("WiFi network update: No SSID indicated."), true);
        else
            AddToLog(QStringLiteral("WiFi network update: Connected (or attempting to connect) to SSID \"") +
                         Report.CurrentNetwork + QStringLiteral("\"."),
                     true);
        if (Report.LinesNotUnderstood > 0)
            AddToLog(QStringLiteral("WiFi network update: %1 line(s) of the scan report not understood")
                         .arg(Report.LinesNotUnderstood),
                     true);
        int Joined = -1;
        // The row count is set before the loop so that SetCell fills existing rows.
        sgWiFiInfo->setRowCount(int(Report.Networks.size()));
        for (int Row = 0; Row < Report.Networks.size(); ++Row) {
            const TWiFiNetwork& Network = Report.Networks[Row];
            SetCell(sgWiFiInfo, Row, 1, Network.SSID);
            // Only a network the computer is joined to is marked; with none, no row is.
            if (!Report.CurrentNetwork.isEmpty() && Network.SSID == Report.CurrentNetwork)
                Joined = Row;
            // The RSSI is stored as decimal text, and DrawSignal parses it back.
            SetCell(sgWiFiInfo, Row, 0, QString::number(Network.RSSI));
            SetCell(sgWiFiInfo, Row, 2, Network.Channel);
            SetCell(sgWiFiInfo, Row, 3, Network.Secure ? QStringLiteral("SECURE") : QStringLiteral("OPEN"));
        }
        // Tag is set only after a scan that did not fail; DrawNetworkName compares it with each
        // row.
        sgWiFiInfo->setProperty("Tag", Joined);
    }
    sgWiFiInfo->setUpdatesEnabled(true);
}

void TfmMain::RefreshARPInfo() {
    const TProcessResult Run = RunProcess(ArpProgram(), {QStringLiteral("-a")}, ToolTimeoutMs);
    // The list is cleared even when arp fails, so it then shows only the lines ArpHostLines
    // derives from the empty or partial output.
    lbArpData->clear();
    lbArpData->addItems(ArpHostLines(Run.Output));
}
