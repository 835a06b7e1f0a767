#include "mainunit.h"

#include "about.h"
#include "colorschemewatch.h"
#include "drovanaprogram.h"
#include "mactools_appearance.h"
#include "scopedflag.h"
#include "symbolicons.h"
#include "vrx_ModalSheetDialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
#include <QTreeWidget>

#include <algorithm>

namespace {

// Gap between the page control and the log pane.
constexpr int LogPaneGap = 8;
// A log pane revealed closer than this to the screen's bottom edge centres the window.
constexpr int LogPaneBottomMargin = 128;
// The colour of an option label that is off.
const QColor OptionOffColour(128, 128, 128);
const QColor NetworkDownColour(255, 0, 0);

QColor ColorOf(TColor Color) {
    return QColor(RedOf(Color), GreenOf(Color), BlueOf(Color));
}

// The available area (without panels and docks) of the screen that holds most of Frame; of the
// primary screen when Frame is on none of them.
QRect AvailableAreaFor(const QRect& Frame) {
    const QScreen* Best = nullptr;
    qint64 BestShare = 0;
    for (const QScreen* Screen : QGuiApplication::screens()) {
        const QRect Common = Screen->availableGeometry().intersected(Frame);
        const qint64 Share = qint64(Common.width()) * Common.height();
        if (Share > BestShare) {
            Best = Screen;
            BestShare = Share;
        }
    }
    if (!Best)
        Best = QGuiApplication::primaryScreen();
    return Best ? Best->availableGeometry() : QRect();
}

// The top-left corner of Frame moved into Area as far as needed; a frame larger than Area keeps
// its top-left corner (and so its title bar) in Area.
QPoint InsideArea(const QRect& Frame, const QRect& Area) {
    if (Area.isEmpty())
        return Frame.topLeft();
    const int Left = std::max(std::min(Frame.left(), Area.right() + 1 - Frame.width()), Area.left());
    const int Top = std::max(std::min(Frame.top(), Area.bottom() + 1 - Frame.height()), Area.top());
    return QPoint(Left, Top);
}

} // namespace

void TfmMain::SetTextColour(QWidget* Widget, QPalette::ColorRole Role, const QColor& Colour) {
    QPalette Palette = Widget->palette();
    Palette.setColor(Role, Colour);
    Widget->setPalette(Palette);
}

void TfmMain::SetUpWindowFrame() {
    // A settings window of the status-bar icon: no entry of its own in the task bar.
    setWindowFlag(Qt::Tool, true);
    // The desktop may switch between light and dark without touching this program's palette.
    WatchDesktopColorScheme(this, [this] { Guarded("ApplyAppearance", [this] { ApplyAppearance(); }); });
}

void TfmMain::changeEvent(QEvent* Event) {
    QWidget::changeEvent(Event);
    switch (Event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        // Only once the window's components exist, and never from inside the switch itself.
        if (TrayMenu && !ApplyingAppearance)
            Guarded("ApplyAppearance", [this] { ApplyAppearance(); });
        break;
    default:
        break;
    }
}

bool IsDarkPalette(const QPalette& Palette) {
    return Palette.color(QPalette::Window).lightness() < 128;
}

void TfmMain::ApplyAppearance() {
    const TScopedFlag Busy(ApplyingAppearance);
    const QPalette Palette = QApplication::palette();
    // What the windows and menus are drawn in: a desktop that prefers dark may leave this
    // program's palette light, and images for dark would then stand light on light.
    DarkModeActive = IsDarkPalette(Palette);
    const QColor HotLight = Palette.color(QPalette::Link);
    const QColor Accent = ColorOf(SystemAccentColor());

    // The warning stands out as selected text does, in the colours the desktop gives selections.
    SetTextColour(pnWarning, QPalette::Window, ColorOf(SystemHighlightColor()));
    for (QLabel* Label : {lblWarningIcon, lblWarning_Explain})
        SetTextColour(Label, QPalette::WindowText, Palette.color(QPalette::HighlightedText));

    // The images of this appearance, drawn now if it is the first time it is in use.
    BuildMenuImageLists();
    BuildTreeImageLists();
    BuildWiFiImageLists();
    SubmenuImageList = DarkModeActive ? &ImageList_Submenu_Dark : &ImageList_Submenu_Aqua;
    const QList<QIcon>& TreeImages = DarkModeActive ? ImageList_TreeView_Dark : ImageList_TreeView_Aqua;
    // Each new icon makes the tree redo that row: only rows whose image changes get one.
    for (int Row = 0; Row < tvDefinedShares->topLevelItemCount(); ++Row) {
        QTreeWidgetItem* Node = tvDefinedShares->topLevelItem(Row);
        const QIcon Image = TreeImages.value(Node->data(0, Qt::UserRole).toInt());
        if (Node->icon(0).cacheKey() != Image.cacheKey())
            Node->setIcon(0, Image);
    }
    WiFiGridImages = DarkModeActive ? &imgWifiIcons_Dark : &imgWifiIcons_Aqua;
    sgWiFiInfo->viewport()->update();
    const QColor Mounted = DarkModeActive ? Accent : HotLight;
    SetTextColour(lblIsMounted, QPalette::WindowText, Mounted);
    SetTextColour(memoLog, QPalette::Text,
                  DarkModeActive ? Accent : ColorOf(DarkenColor(SystemAccentColor(), 30)));
    SetTextColour(memoLog, QPalette::Base,
                  DarkModeActive ? Palette.color(QPalette::AlternateBase) : Palette.color(QPalette::Base));
    btnPrefs_SelectDefaultMountpointFolder->setIcon(
        SymbolIcon(SymbolFont::SelectFolder, Palette.color(QPalette::ButtonText), 16));

    UpdateTrayMenu();

    for (QToolButton* Button : {btnClearShares, btnRemoveShare, btnAddShare, btnAddSeparator, btnCopyShare,
                                btnShareDown, btnShareUp, btnSortShare, btnTestShare, btnUnmountShare})
        SetShareButtonState(Button, Button->isEnabled());
    for (QLabel* Label : {lblAdvOptions_Ping, lblAdvOptions_WOL, lblAdvOptions_Script,
                          lblAdvOptions_NetworkChange, lblAdvOptions_OnAppear, lblAdvOptions_Polling})
        if (Label->palette().color(QPalette::WindowText) != OptionOffColour)
            SetTextColour(Label, QPalette::WindowText, Mounted);
    SetTextColour(lblNetworkStatus, QPalette::WindowText, NetworkOffline ? NetworkDownColour : Mounted);
}

void TfmMain::pcShareOrPreferencesChange() {
    QWidget* Page = pcShareOrPreferences->currentWidget();
    if (Page == tsShareDefinitions) {
        const TNetworkShare* Share = SelectedShare();
        if (Share && !Share->isSeparatorLine && Share->ShareType != stSeparator)
            btnGotoAdvancedSettings->show();
    }
    if (Page != tsPreferences)
        UnmarkPollingSetting();
    UpdateSSHKeyLabels();
}

void TfmMain::UnmarkPollingSetting() {
    for (QWidget* Control : {static_cast<QWidget*>(cbPrefs_SSHStatusPolling),
                             static_cast<QWidget*>(lblPrefs_SSHStatusPolling)}) {
        QFont Font = Control->font();
        Font.setBold(false);
        Control->setFont(Font);
    }
}

void TfmMain::ShowHideLog() {
    const int LogHeight = memoLog->maximumHeight() + LogPaneGap;
    if (memoLog->isVisibleTo(this)) {
        btnShowLog->setText(QStringLiteral("Show Debug Log"));
        btnShowLog->hide();
        setMaximumHeight(maximumHeight() - LogHeight);
        memoLog->hide();
    } else {
        btnShowLog->setText(QStringLiteral("Hide Debug Log"));
        setMaximumHeight(maximumHeight() + LogHeight);
        memoLog->show();
    }
    const bool LogShown = memoLog->isVisibleTo(this);
    lblShareID->setVisible(LogShown);
    setMinimumHeight(maximumHeight());
    resize(width(), maximumHeight());
    if (LogShown) {
        // The screen the window is on, without its panels: on a screen lower than the grown
        // window, the middle would put the title bar above the top.
        const QRect Area = AvailableAreaFor(frameGeometry());
        if (!Area.isEmpty() && Area.top() + Area.height() - height() - y() < LogPaneBottomMargin)
            move(x(), Area.top() + (Area.height() - height()) / 2);
        KeepWindowOnScreen();
    }
}

void TfmMain::KeepWindowOnScreen() {
    const QRect Frame = frameGeometry();
    const QPoint Corner = InsideArea(Frame, AvailableAreaFor(Frame));
    if (Corner != Frame.topLeft())
        move(Corner);
}

bool TfmMain::eventFilter(QObject* Watched, QEvent* Event) {
    // Keys reach the window before its controls, whichever control has the focus.
    if ((Event->type() == QEvent::KeyPress || Event->type() == QEvent::KeyRelease) &&
        Watched->isWidgetType() && static_cast<QWidget*>(Watched)->window() == this) {
        auto* Key = static_cast<QKeyEvent*>(Event);
        if (Event->type() == QEvent::KeyPress)
            Guarded("FormKeyDown", [this, Key] { FormKeyDown(Key->modifiers()); });
        else
            Guarded("FormKeyUp", [this, Key] { FormKeyUp(Key->modifiers()); });
    }
    return QWidget::eventFilter(Watched, Event);
}

void TfmMain::FormKeyDown(Qt::KeyboardModifiers Modifiers) {
    const Qt::KeyboardModifiers LogGesture = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if ((Modifiers & LogGesture) == LogGesture)
        btnShowLog->show();
}

void TfmMain::FormKeyUp(Qt::KeyboardModifiers Modifiers) {
    if (Modifiers != Qt::NoModifier && !memoLog->isVisibleTo(this))
        btnShowLog->hide();
}

void TfmMain::btnClosePrefsClick() {
    close();
}

void TfmMain::btnAboutClick() {
    ExecModalDialog(*fmAbout);
}
