#include "mainunit.h"

#include "shellquote.h"

#include "appicon.h"
#include "drawnpixmap.h"
#include "mactools.h"

#include <QAction>
#include <QCursor>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPolygonF>
#include <QProxyStyle>
#include <QScopeGuard>
#include <QSystemTrayIcon>

#include <array>
#include <functional>
#include <iterator>
#include <utility>

namespace {

// A menu taller than the screen scrolls, as menus do elsewhere, instead of filling the screen with
// columns: with thousands of shares those went far beyond its edge, and the window that held them
// took hundreds of megabytes. Only the items in view are drawn.
class TScrollingMenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                  QStyleHintReturn* Returned) const override {
        if (Hint == SH_Menu_Scrollable)
            return 1;
        return QProxyStyle::styleHint(Hint, Option, Widget, Returned);
    }
};

} // namespace

// The fixed items of the status-bar menu; the share items go above TrayMenu_Separator.
void TfmMain::CreateTrayMenu() {
    TrayMenu = new QMenu(this);
    TrayMenu->setObjectName(QStringLiteral("TrayMenu"));
    auto* Scrolling = new TScrollingMenuStyle();
    Scrolling->setParent(TrayMenu);
    TrayMenu->setStyle(Scrolling);
    // A share item whose caption is cut tells the whole name here.
    TrayMenu->setToolTipsVisible(true);
    // The share items are made as the menu opens, here and in a status area that shows the menu
    // itself (it asks for the items when it opens the menu), and kept up to date while it is open.
    connect(TrayMenu, &QMenu::aboutToShow, this, Handler("TrayMenuAboutToShow", [this] {
                TrayMenuOpen = true;
                if (TrayMenuStale)
                    BuildTrayMenuItems();
            }));
    connect(TrayMenu, &QMenu::aboutToHide, this, [this] {
        TrayMenuOpen = false;
        ReleaseMemorySoon();
    });

    auto Name = [](QAction* Action, const char* ObjectName) {
        Action->setObjectName(QLatin1String(ObjectName));
        return Action;
    };

    TrayMenu_Separator = Name(TrayMenu->addSeparator(), "TrayMenu_Separator");
    TrayMenu_AutoMount = Name(TrayMenu->addAction(QStringLiteral("Execute AutoMount")), "TrayMenu_AutoMount");
    connect(TrayMenu_AutoMount, &QAction::triggered, this, Handler("TrayMenu_AutoMountClick", [this] {
                RequestMountOperation({TMountRequest::mrAutoMount, QString(), false});
            }));
    TrayMenu_Preferences = Name(TrayMenu->addAction(QStringLiteral("Preferences")), "TrayMenu_Preferences");
    connect(TrayMenu_Preferences, &QAction::triggered, this, Handler("TrayMenu_PreferencesClick", [this] {
                TrayMenu_PreferencesClick(TrayMenu_Preferences);
            }));

    TrayMenu_HelpAndAboutSubmenu = TrayMenu->addMenu(QStringLiteral("Help && About"));
    TrayMenu_HelpAndAboutSubmenu->setObjectName(QStringLiteral("TrayMenu_HelpAndAboutSubmenu"));
    TrayMenu_Help =
        Name(TrayMenu_HelpAndAboutSubmenu->addAction(QStringLiteral("Help (website)")), "TrayMenu_Help");
    connect(TrayMenu_Help, &QAction::triggered, this,
            Handler("TrayMenu_HelpClick", [this] { TrayMenu_HelpClick(); }));
    TrayMenu_AdminSeparator = Name(TrayMenu_HelpAndAboutSubmenu->addSeparator(), "TrayMenu_AdminSeparator");
    TrayMenu_AdminSeparator->setVisible(false);
    TrayMenu_Admin = Name(TrayMenu_HelpAndAboutSubmenu->addAction(QStringLiteral("Admin")), "TrayMenu_Admin");
    TrayMenu_Admin->setVisible(false);
    connect(TrayMenu_Admin, &QAction::triggered, this,
            Handler("TrayMenu_PreferencesClick", [this] { TrayMenu_PreferencesClick(TrayMenu_Admin); }));
    TrayMenu_HelpAndAboutSubmenu->addSeparator();
    TrayMenu_About =
        Name(TrayMenu_HelpAndAboutSubmenu->addAction(QStringLiteral("About Drovana")), "TrayMenu_About");
    connect(TrayMenu_About, &QAction::triggered, this, Handler("btnAboutClick", [this] { btnAboutClick(); }));

    TrayMenu_QuitSeparator = Name(TrayMenu->addSeparator(), "TrayMenu_QuitSeparator");
    TrayMenu_Quit = Name(TrayMenu->addAction(QStringLiteral("Quit Drovana")), "TrayMenu_Quit");
    TrayMenu_Quit->setShortcut(QKeySequence::Quit);
    connect(TrayMenu_Quit, &QAction::triggered, this, Handler("QuitDrovana", [this] { QuitDrovana(); }));

    TrayIcon = new QSystemTrayIcon(DrovanaAppIcon(), this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setToolTip(ApplicationTitle());
    // The menu is given to the icon once it is filled (StartInStatusArea): from then on each
    // change of an item is sent to the desktop's status area.
    // A click on the icon opens the same menu as the context click.
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason Reason) {
        if (Reason == QSystemTrayIcon::Trigger)
            TrayMenu->popup(QCursor::pos());
    });
}

namespace {

// Menus draw every item's image in a square of the small icon size, where a 48 by 16 image shrinks
// to 16 by 5: each image therefore also comes as a square of that size, which menus pick, and as
// its full width, for anything that shows images as wide as they are. Both are drawn for ordinary
// and double-density screens.
constexpr int MenuImageSquare = 16;

// The shapes of an image on a canvas of Width by 16, drawn into a QIcon at Width by 16 and at 16
// by 16 (shifted by SquareShift so that what matters stays in the square).
QIcon TwoShapedIcon(int Width, qreal SquareShift, const std::function<void(QPainter&, bool Square)>& Draw) {
    QIcon Icon;
    for (const int Scale : {1, 2})
        for (const bool Square : {false, true})
            Icon.addPixmap(
                DrawnPixmap(Square ? MenuImageSquare : Width, MenuImageSquare, Scale, [&](QPainter& Painter) {
                    if (Square)
                        Painter.translate(SquareShift, 0);
                    Draw(Painter, Square);
                }));
    return Icon;
}

// Ink and fill of the images, for a light or a dark menu: dark ink on light, light ink on dark,
// and a mounted share's badge filled with a green that its own text and the menu both stand out
// from.
QColor InkFor(bool Dark) {
    return Dark ? QColor(225, 225, 225) : QColor(40, 40, 40);
}
QColor MountedFillFor(bool Dark) {
    return Dark ? QColor(90, 200, 120) : QColor(25, 115, 55);
}
QColor MountedTextFor(bool Dark) {
    return Dark ? QColor(15, 15, 15) : QColor(255, 255, 255);
}

// Three letters that fit a square badge.
QString SquareBadgeName(int Type) {
    static const char* const Names[] = {"SMB", "AFP", "NFS", "DAV", "FTP", "SFS", "SSH"};
    return Type >= 0 && Type < int(std::size(Names)) ? QString::fromLatin1(Names[Type]) : QString();
}

// Text drawn in the middle of Room, pressed together when it is wider.
void DrawFittedText(QPainter& Painter, const QRectF& Room, const QString& Text) {
    const qreal Width = Painter.fontMetrics().horizontalAdvance(Text);
    if (Width <= Room.width()) {
        Painter.drawText(Room, Qt::AlignCenter, Text);
        return;
    }
    Painter.save();
    const qreal Squeeze = Room.width() / Width;
    Painter.translate(Room.left(), 0);
    Painter.scale(Squeeze, 1);
    Painter.drawText(QRectF(0, Room.top(), Width, Room.height()), Qt::AlignCenter, Text);
    Painter.restore();
}

// The kind's short name in a frame, filled when the share is mounted: 48 by 16, and a square with
// three letters.
QIcon ShareTypeImage(int Type, bool Mounted, bool Dark) {
    const QString WideName =
        Type < ChoosableShareTypeCount - 1 ? ShareTypeShortName(TNetworkShareType(Type)) : QString();
    return TwoShapedIcon(48, 0, [&](QPainter& Painter, bool Square) {
        const QRectF Frame = Square ? QRectF(0.5, 2.5, 15, 11) : QRectF(0.5, 0.5, 47, 15);
        if (Mounted) {
            Painter.setPen(Qt::NoPen);
            Painter.setBrush(MountedFillFor(Dark));
        } else {
            Painter.setPen(QPen(InkFor(Dark), 1));
            Painter.setBrush(Qt::NoBrush);
        }
        Painter.drawRoundedRect(Frame, Square ? 2.5 : 3, Square ? 2.5 : 3);
        QFont Font = Painter.font();
        Font.setPixelSize(Square ? 8 : 10);
        Font.setBold(true);
        Painter.setFont(Font);
        Painter.setPen(Mounted ? MountedTextFor(Dark) : InkFor(Dark));
        DrawFittedText(Painter, Frame.adjusted(1, 0, -1, 0), Square ? SquareBadgeName(Type) : WideName);
    });
}

// 24 by 16 images of the sub-items: unmount, reveal, close session.
QIcon SubmenuImage(int Index, bool Dark) {
    return TwoShapedIcon(24, -4, [&](QPainter& Painter, bool) {
        const QColor Colour = InkFor(Dark);
        Painter.setPen(QPen(Colour, 1.5));
        Painter.setBrush(Qt::NoBrush);
        switch (Index) {
        case 0: // eject: a triangle over a bar
            Painter.setBrush(Colour);
            Painter.drawPolygon(QPolygonF({QPointF(12, 2), QPointF(18, 9), QPointF(6, 9)}));
            Painter.drawRect(QRectF(6, 11, 12, 2));
            break;
        case 1: // reveal: a magnifier
            Painter.drawEllipse(QRectF(6, 2, 8, 8));
            Painter.drawLine(QPointF(13, 9), QPointF(18, 14));
            break;
        default: // close: a cross
            Painter.drawLine(QPointF(7, 3), QPointF(17, 13));
            Painter.drawLine(QPointF(17, 3), QPointF(7, 13));
            break;
        }
    });
}

// The property of a share item that holds the TTrayMenuEntry it was made from.
constexpr const char* ShownEntryProperty = "TrayMenuEntry";

// A caption wider than about this many characters is cut in its middle: a long share name would
// make the menu as wide as the screen, with its sub-menus over it and its last items beyond it.
constexpr int MenuCaptionCharacters = 48;

// The width a caption may take in a menu of one font. Measuring a text shapes it, which for a list
// of thousands of shares took longer than all the rest of a rebuild: a text of printable ASCII
// characters whose advances add up to well under the width cannot be wider than that, whatever
// kerning does, and is taken as it is.
class TCaptionRoom {
public:
    explicit TCaptionRoom(const QFont& Font)
        : Font(Font), Metrics(Font), Width(Metrics.averageCharWidth() * MenuCaptionCharacters) {
        const QFontMetricsF Exact(Font);
        for (char16_t C = FirstPrintable; C <= LastPrintable; ++C)
            Advances[C - FirstPrintable] = Exact.horizontalAdvance(QChar(C));
    }
    bool Serves(const QFont& Other) const { return Other == Font; }
    // The text, cut in its middle when it is too wide.
    QString Fitted(const QString& Text) const {
        return SurelyFits(Text) ? Text : Metrics.elidedText(Text, Qt::ElideMiddle, Width);
    }

private:
    static constexpr char16_t FirstPrintable = 0x20;
    static constexpr char16_t LastPrintable = 0x7E;
    // What kerning could add stays far below what this leaves free.
    static constexpr qreal SureShare = 0.8;

    bool SurelyFits(const QString& Text) const {
        qreal Sum = 0;
        for (const QChar C : Text) {
            if (C.unicode() < FirstPrintable || C.unicode() > LastPrintable)
                return false;
            Sum += Advances[C.unicode() - FirstPrintable];
        }
        return Sum <= SureShare * Width;
    }

    const QFont Font;
    const QFontMetrics Metrics;
    const int Width;
    std::array<qreal, LastPrintable - FirstPrintable + 1> Advances{};
};

// The room for the font of the menu that items were made for last (a rebuild makes many items for
// menus of one font). It goes with that menu, and with it the fonts it holds, which must not
// outlive the application.
class TCaptionRoomHolder : public QObject {
public:
    explicit TCaptionRoomHolder(QMenu* Menu) : QObject(Menu), Room(Menu->font()) {}
    const TCaptionRoom Room;
};

const TCaptionRoom& CaptionRoomOf(QMenu* Menu) {
    static QPointer<TCaptionRoomHolder> Last;
    if (!Last || !Last->Room.Serves(Menu->font())) {
        delete Last;
        Last = new TCaptionRoomHolder(Menu);
    }
    return Last->Room;
}

// Gives Item the menu caption Caption ("&" doubled, as MenuCaption makes it), cut in its middle
// when it is too wide for Menu; the whole text is then the item's tool tip.
void SetMenuCaption(QAction* Item, const QString& Caption, QMenu* Menu) {
    QString Text = Caption;
    Text.replace(QStringLiteral("&&"), QStringLiteral("&"));
    const QString Shown = CaptionRoomOf(Menu).Fitted(Text);
    if (Shown == Text) {
        Item->setText(Caption);
        return;
    }
    Item->setText(MenuCaption(Shown));
    Item->setToolTip(QStringLiteral("<p style=\"white-space: pre-wrap\">") + Text.toHtmlEscaped() +
                     QStringLiteral("</p>"));
}

QAction* NewMenuItem(QMenu* Menu, const QString& Caption, int Tag, const QString& ShareGUID) {
    auto* Item = new QAction(Menu);
    SetMenuCaption(Item, Caption, Menu);
    Item->setData(Tag);
    Item->setProperty("ShareGUID", ShareGUID);
    return Item;
}

} // namespace

void TfmMain::BuildMenuImageLists() {
    const bool Dark = DarkModeActive;
    DrawImagesOnce(Dark ? imageList_Menu_Dark : imageList_Menu_Aqua, 2 * ShareTypeCount, [Dark](int Index) {
        return ShareTypeImage(Index % ShareTypeCount, Index >= ShareTypeCount, Dark);
    });
    DrawImagesOnce(Dark ? ImageList_Submenu_Dark : ImageList_Submenu_Aqua, 3,
                   [Dark](int Index) { return SubmenuImage(Index, Dark); });
}

void TfmMain::UpdateTrayMenuProtection() {
    TrayMenu_Preferences->setVisible(!PasswordForPreferences);
    TrayMenu_Admin->setVisible(PasswordForPreferences);
    TrayMenu_AdminSeparator->setVisible(TrayMenu_Admin->isVisible());
    TrayMenu_Quit->setVisible(!PasswordForQuit);
    TrayMenu_QuitSeparator->setVisible(TrayMenu_Quit->isVisible());
}

bool TfmMain::TTrayMenuEntry::operator==(const TTrayMenuEntry& Other) const {
    return Kind == Other.Kind && Caption == Other.Caption && Tag == Other.Tag &&
           ShareGUID == Other.ShareGUID && Icon.cacheKey() == Other.Icon.cacheKey() &&
           Mounted == Other.Mounted && SSH == Other.SSH && Activity == Other.Activity &&
           RevealIcon.cacheKey() == Other.RevealIcon.cacheKey() &&
           UnmountIcon.cacheKey() == Other.UnmountIcon.cacheKey();
}

// The share items the share list asks for, in menu order.
QList<TfmMain::TTrayMenuEntry> TfmMain::WantedTrayMenuEntries() {
    QList<TTrayMenuEntry> Wanted;
    if (Shares.isEmpty())
        return Wanted;
    BuildMenuImageLists();
    const QList<QIcon>& MenuImages = DarkModeActive ? imageList_Menu_Dark : imageList_Menu_Aqua;
    const QList<QIcon>& SubImages = SubmenuImageList ? *SubmenuImageList : ImageList_Submenu_Aqua;
    const auto Image = [](const QList<QIcon>& List, int Index) {
        return Index >= 0 && Index < List.size() ? List[Index] : QIcon();
    };
    for (int I = 0; I < Shares.size(); ++I) {
        const TNetworkShare& Share = Shares[I];
        if (!Share.isEnabledInMenu)
            continue;
        if (!Share.isSeparatorLine && Share.ShareType == stUndefined)
            continue;
        TTrayMenuEntry Entry;
        if (Share.isSeparatorLine) {
            if (MenuGroupHasHorizontalLine) {
                Entry.Kind = TTrayMenuEntry::mkLine;
                Wanted.append(Entry);
            }
            if (!TrimControlCharacters(Share.MenuName).isEmpty()) {
                Entry.Kind = TTrayMenuEntry::mkHeader;
                Entry.Caption = MenuCaption(Share.MenuName);
                Wanted.append(Entry);
            }
            continue;
        }
        Entry.Caption = MenuCaption(Share.MenuName);
        Entry.Tag = I;
        Entry.ShareGUID = Share.ShareGUID;
        Entry.Activity = MountActivityOf(Share.ShareGUID);
        if (!Entry.Activity.isEmpty())
            Entry.Caption += QStringLiteral(" (") + Entry.Activity + QStringLiteral("…)");
        const int Type = IsValidShareType(Share.ShareType) ? int(Share.ShareType) : int(stUndefined);
        Entry.Mounted = Share.IsMounted;
        if (Share.IsMounted) {
            Entry.Icon = Image(MenuImages, 10 + Type);
            Entry.SSH = Share.ShareType == stSSH;
            if (!Entry.SSH)
                Entry.RevealIcon = Image(SubImages, 1);
            Entry.UnmountIcon = Image(SubImages, Entry.SSH ? 2 : 0);
        } else {
            Entry.Icon = Image(MenuImages, Type);
        }
        Wanted.append(Entry);
    }
    return Wanted;
}

QAction* TfmMain::NewTrayMenuShareItem(const TTrayMenuEntry& Entry) {
    if (Entry.Kind == TTrayMenuEntry::mkLine) {
        QAction* Line = NewMenuItem(TrayMenu, QString(), -1, QString());
        Line->setSeparator(true);
        Line->setEnabled(false);
        return Line;
    }
    if (Entry.Kind == TTrayMenuEntry::mkHeader) {
        QAction* Header = NewMenuItem(TrayMenu, Entry.Caption, -1, QString());
        Header->setEnabled(false);
        return Header;
    }
    QAction* Item = NewMenuItem(TrayMenu, Entry.Caption, Entry.Tag, Entry.ShareGUID);
    Item->setIcon(Entry.Icon);
    if (Entry.Activity.isEmpty() && !Entry.Mounted) {
        connect(Item, &QAction::triggered, this,
                TrayItemClick("MenuItem_MountShareClick", Item, &TfmMain::MenuItem_MountShareClick));
        return Item;
    }
    // The sub-menu is there for the item to show that it has one; its items are made when it is
    // about to be shown, which few of them ever are.
    auto* Submenu = new QMenu(TrayMenu);
    connect(Submenu, &QMenu::aboutToShow, this,
            Handler("TrayMenuShareSubmenuAboutToShow", [this, Submenu, Entry] {
                if (Submenu->actions().isEmpty())
                    FillTrayMenuShareSubmenu(Submenu, Entry);
            }));
    Item->setMenu(Submenu);
    return Item;
}

void TfmMain::FillTrayMenuShareSubmenu(QMenu* Submenu, const TTrayMenuEntry& Entry) {
    if (!Entry.Activity.isEmpty()) {
        // While its mount or unmount runs or waits, the share offers only to stop it.
        const bool Unmounting = Entry.Activity.contains(QLatin1String("unmount"));
        QAction* Stop = NewMenuItem(
            Submenu, Unmounting ? QStringLiteral("Stop Unmounting") : QStringLiteral("Stop Mounting"),
            Entry.Tag, Entry.ShareGUID);
        Stop->setObjectName(QStringLiteral("TrayMenu_StopMounting"));
        connect(Stop, &QAction::triggered, this,
                TrayItemClick("MenuItem_StopMountingClick", Stop, &TfmMain::MenuItem_StopMountingClick));
        Submenu->addAction(Stop);
        return;
    }
    if (!Entry.SSH) {
        QAction* Reveal =
            NewMenuItem(Submenu, QStringLiteral("Reveal in File Manager"), Entry.Tag, Entry.ShareGUID);
        Reveal->setIcon(Entry.RevealIcon);
        connect(Reveal, &QAction::triggered, this,
                TrayItemClick("MenuItem_RevealInFileManagerClick", Reveal,
                              &TfmMain::MenuItem_RevealInFinderClick));
        Submenu->addAction(Reveal);
    }
    QAction* Unmount = NewMenuItem(
        Submenu, Entry.SSH ? QStringLiteral("Close SSH Session") : QStringLiteral("Unmount Share"), Entry.Tag,
        Entry.ShareGUID);
    Unmount->setIcon(Entry.UnmountIcon);
    connect(Unmount, &QAction::triggered, this,
            TrayItemClick("MenuItem_UnmountShareClick", Unmount, &TfmMain::MenuItem_UnmountShareClick));
    Submenu->addAction(Unmount);
}

std::function<void()> TfmMain::TrayItemClick(const char* Where, QAction* Item,
                                             void (TfmMain::*Click)(QObject*)) {
    return Handler(Where, [this, Item, Click] {
        TrayItemsClicked.append(Item);
        const auto Delivered = qScopeGuard([this] {
            TrayItemsClicked.removeLast();
            if (TrayItemsClicked.isEmpty())
                for (const QPointer<QAction>& Retired : std::exchange(RetiredTrayItems, {}))
                    if (Retired)
                        DeleteTrayMenuItem(Retired);
        });
        (this->*Click)(Item);
    });
}

void TfmMain::DeleteTrayMenuItem(QAction* Item) {
    // Deleted from the event loop: the menu that showed the item may still be busy with it.
    if (QMenu* Submenu = Item->menu())
        Submenu->deleteLater();
    Item->deleteLater();
}

void TfmMain::DropTrayMenuItem(QAction* Item) {
    TrayMenu->removeAction(Item);
    // The click of the item, or of an item of its sub-menu, is being handled, and may let events
    // run: a deletion asked for from those would be carried out before the click has returned.
    for (const QAction* Clicked : std::as_const(TrayItemsClicked))
        if (Clicked == Item || (Item->menu() && Clicked->parent() == Item->menu())) {
            RetiredTrayItems << Item;
            return;
        }
    DeleteTrayMenuItem(Item);
}

// The share items follow the list only while the menu is open: otherwise they are made the next
// time it opens. A list of thousands of shares then costs nothing at start and at each change.
void TfmMain::UpdateTrayMenu() {
    if (UpdatingUI)
        return;
    AddToLog(QStringLiteral("Updating Menu.\n"), true);
    UpdateTrayMenuItems();
    if (isVisible() && !Shares.isEmpty())
        UpdateTreeCaptions();
}

void TfmMain::UpdateTrayMenuItems() {
    if (UpdatingUI || !TrayMenu)
        return;
    UpdateTrayMenuProtection();
    HasActiveShares = AnyShareActive();
    TrayMenuStale = true;
    if (TrayMenuOpen)
        BuildTrayMenuItems();
}

// Brings the share items above TrayMenu_Separator in line with the share list. Items that show
// the same as before stay: only the run of items that differs is replaced, so that a desktop
// status area showing the menu is told about as few changes as possible.
void TfmMain::BuildTrayMenuItems() {
    TrayMenuStale = false;
    const QList<TTrayMenuEntry> Wanted = WantedTrayMenuEntries();

    // Read from the menu itself. An item that no rebuild made carries no description, and so is
    // never kept.
    QList<QAction*> Have = TrayMenu->actions();
    Have.resize(std::max<qsizetype>(Have.indexOf(TrayMenu_Separator), 0));
    const auto Shows = [](QAction* Item, const TTrayMenuEntry& Entry) {
        const QVariant Shown = Item->property(ShownEntryProperty);
        return Shown.canConvert<TTrayMenuEntry>() && Shown.value<TTrayMenuEntry>() == Entry;
    };
    qsizetype Same = 0;
    while (Same < Have.size() && Same < Wanted.size() && Shows(Have[Same], Wanted[Same]))
        ++Same;
    qsizetype SameAtEnd = 0;
    while (SameAtEnd < Have.size() - Same && SameAtEnd < Wanted.size() - Same &&
           Shows(Have[Have.size() - 1 - SameAtEnd], Wanted[Wanted.size() - 1 - SameAtEnd]))
        ++SameAtEnd;

    for (qsizetype I = Same; I < Have.size() - SameAtEnd; ++I)
        DropTrayMenuItem(Have[I]);
    // Made from the last to the first, each inserted before the one made after it: the menu then
    // finds the place of each at the front of the run, not behind all the items made so far.
    QAction* Before = SameAtEnd > 0 ? Have[Have.size() - SameAtEnd] : TrayMenu_Separator;
    for (qsizetype I = Wanted.size() - SameAtEnd - 1; I >= Same; --I) {
        QAction* Item = NewTrayMenuShareItem(Wanted[I]);
        Item->setProperty(ShownEntryProperty, QVariant::fromValue(Wanted[I]));
        TrayMenu->insertAction(Before, Item);
        Before = Item;
    }
}
