#include "mainunit.h"

#include "drawnpixmap.h"
#include "eventhook.h"
#include "scopedflag.h"
#include "sharetreenode.h"
#include "symbolicons.h"
#include "vrx_ModalSheetDialog.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <utility>

// The share tree: one row per entry of Shares, rebuilt whole after every change of the list, and
// the commands below it that change the list.

namespace {

const QString MountedMarker = QStringLiteral(" \u26A1");
const QString UnmountedMarker = QStringLiteral("   ");

// A click this far into a row (pixels from the row's left edge) lands on the mark in its image
// that tells whether the entry is in the menu.
constexpr int MenuMarkLeft = 8;
constexpr int MenuMarkRight = 30;

constexpr int TreeImageWidth = 48;
constexpr int TreeImageHeight = 16;

QString SeparatorCaption(const QString& Name) {
    return Name.trimmed().isEmpty() ? SeparatorRule : SeparatorLead + Name + SeparatorRule;
}

QString ShareCaption(const TNetworkShare& Share) {
    return Share.MenuName + (Share.IsMounted ? MountedMarker : UnmountedMarker);
}

QString TreeCaption(const TNetworkShare& Share) {
    return Share.isSeparatorLine ? SeparatorCaption(Share.MenuName) : ShareCaption(Share);
}

// 48 by 16: at the left a round mark, filled with a tick when the entry is in the menu, then the
// kind's short name.
QIcon TreeImage(int Type, bool InMenu, bool Dark) {
    return QIcon(DrawnPixmap(TreeImageWidth, TreeImageHeight, 1, [&](QPainter& Painter) {
        const QColor Ink = InMenu ? (Dark ? QColor(110, 200, 130) : QColor(30, 130, 60))
                                  : (Dark ? QColor(150, 150, 150) : QColor(105, 105, 105));
        const QRectF Mark(4.5, 2.5, 11, 11);
        Painter.setPen(QPen(Ink, 1.4));
        if (InMenu) {
            Painter.setBrush(Ink);
            Painter.drawEllipse(Mark);
            Painter.setPen(
                QPen(Dark ? QColor(20, 20, 20) : QColor(255, 255, 255), 1.6, Qt::SolidLine, Qt::RoundCap));
            Painter.drawPolyline(QPolygonF({QPointF(7.3, 8.2), QPointF(9.4, 10.4), QPointF(12.8, 5.6)}));
        } else {
            Painter.setBrush(Qt::NoBrush);
            Painter.drawEllipse(Mark);
        }
        QFont Font = Painter.font();
        Font.setPixelSize(9);
        Font.setBold(true);
        Painter.setFont(Font);
        Painter.setPen(Dark ? QColor(210, 210, 210) : QColor(70, 70, 70));
        const QString Name = Type == stSeparator ? QStringLiteral("\u2014")
                             : Type < ChoosableShareTypeCount - 1
                                 ? ShareTypeShortName(TNetworkShareType(Type))
                                 : QStringLiteral("?");
        // A long name ("WebDAV") is pressed together to fit beside the mark.
        const QRectF Room(18, 0, TreeImageWidth - 18, TreeImageHeight);
        const qreal Width = Painter.fontMetrics().horizontalAdvance(Name);
        if (Width > Room.width() - 1) {
            const qreal Squeeze = (Room.width() - 1) / Width;
            Painter.translate(Room.left(), 0);
            Painter.scale(Squeeze, 1);
            Painter.drawText(QRectF(0, 0, Room.width() / Squeeze, TreeImageHeight), Qt::AlignCenter, Name);
        } else {
            Painter.drawText(Room, Qt::AlignCenter, Name);
        }
    }));
}

TShareTreeNode* NodeOf(QTreeWidgetItem* Item) {
    return Item && Item->type() == TShareTreeNode::NodeType ? static_cast<TShareTreeNode*>(Item) : nullptr;
}

TShareTreeNode* SelectedNode(const QTreeWidget* Tree) {
    const QList<QTreeWidgetItem*> Selected = Tree->selectedItems();
    return Selected.isEmpty() ? nullptr : NodeOf(Selected.first());
}

// The colour of an icon button's symbol: one pair for usable and unusable buttons per appearance.
QColor ShareButtonColour(bool Dark, bool Enabled) {
    const QPalette Palette = QApplication::palette();
    if (Dark)
        return Enabled ? Palette.color(QPalette::WindowText) : Palette.color(QPalette::Window);
    return Enabled ? Palette.color(QPalette::Shadow) : Palette.color(QPalette::Mid);
}

struct TIconButton {
    const char* Name;
    char32_t Symbol;
    int PixelSize;
};

constexpr TIconButton IconButtons[] = {
    {"btnAddShare", SymbolFont::AddShare, 20},    {"btnAddSeparator", SymbolFont::AddSeparator, 20},
    {"btnCopyShare", SymbolFont::CopyShare, 20},  {"btnRemoveShare", SymbolFont::RemoveShare, 20},
    {"btnShareUp", SymbolFont::ShareUp, 20},      {"btnShareDown", SymbolFont::ShareDown, 20},
    {"btnSortShare", SymbolFont::SortShares, 20}, {"btnClearShares", SymbolFont::ClearShares, 20},
    {"btnTestShare", SymbolFont::MountShare, 19}, {"btnUnmountShare", SymbolFont::UnmountShare, 19},
};

const TIconButton* IconButtonOf(const QWidget* Button) {
    for (const TIconButton& Entry : IconButtons)
        if (Button->objectName() == QLatin1String(Entry.Name))
            return &Entry;
    return nullptr;
}

} // namespace

void TfmMain::BuildTreeImageLists() {
    const bool Dark = DarkModeActive;
    DrawImagesOnce(
        Dark ? ImageList_TreeView_Dark : ImageList_TreeView_Aqua, 2 * ShareTypeCount,
        [Dark](int Index) { return TreeImage(Index % ShareTypeCount, Index >= ShareTypeCount, Dark); });
}

int TfmMain::TreeImageIndex(const TNetworkShare& Share) const {
    const int Type = IsValidShareType(Share.ShareType) ? int(Share.ShareType) : int(stUndefined);
    return Type + (Share.isEnabledInMenu ? ShareTypeCount : 0);
}

void TfmMain::SetNodeImage(QTreeWidgetItem* Node, const TNetworkShare& Share) {
    BuildTreeImageLists();
    const QList<QIcon>& Images = DarkModeActive ? ImageList_TreeView_Dark : ImageList_TreeView_Aqua;
    const int Index = TreeImageIndex(Share);
    Node->setIcon(0, Images.value(Index));
    // The number the image stands for, as the tree's image, selected image and state index.
    Node->setData(0, Qt::UserRole, Index);
}

void TfmMain::SetShareButtonState(QWidget* Button, bool Enabled) {
    Button->setEnabled(Enabled);
    const QColor Colour = ShareButtonColour(DarkModeActive, Enabled);
    Button->setProperty("IconColour", Colour);
    if (auto* Tool = qobject_cast<QToolButton*>(Button))
        if (const TIconButton* Entry = IconButtonOf(Button)) {
            Tool->setIcon(SymbolIcon(Entry->Symbol, Colour, Entry->PixelSize));
            Tool->setIconSize(QSize(Entry->PixelSize, Entry->PixelSize));
        }
}

void TfmMain::ConnectShareTreeHandlers() {
    BuildTreeImageLists();
    tvDefinedShares->setIconSize(QSize(TreeImageWidth, TreeImageHeight));
    tvDefinedShares->setToolTipDuration(0);
    for (const TIconButton& Entry : IconButtons)
        if (auto* Button = findChild<QWidget*>(QLatin1String(Entry.Name)))
            SetShareButtonState(Button, Button->isEnabled());

    connect(tvDefinedShares, &QTreeWidget::itemSelectionChanged, this,
            Handler("tvDefinedSharesSelectionChanged", [this] { tvDefinedSharesSelectionChanged(); }));
    new TEventHook(tvDefinedShares->viewport(), [this](QEvent* Event) {
        if (Event->type() == QEvent::MouseButtonRelease) {
            auto* Mouse = static_cast<QMouseEvent*>(Event);
            if (Mouse->button() == Qt::LeftButton) {
                const QPoint Position = Mouse->position().toPoint();
                Guarded("tvDefinedSharesClick", [this, Position] { tvDefinedSharesClick(Position); });
            }
        }
        return false;
    });

    // The commands that change the list run at the outermost level, and are refused at once while a
    // mount or unmount runs.
    const auto ListCommand = [this](QToolButton* Button, const char* Where, std::function<void()> Body) {
        connect(Button, &QToolButton::clicked, this, OutermostHandler(Where, std::move(Body), true));
    };
    ListCommand(btnAddShare, "btnAddShareClick", [this] { btnAddShareClick(btnAddShare); });
    ListCommand(btnAddSeparator, "btnAddShareClick", [this] { btnAddShareClick(btnAddSeparator); });
    ListCommand(btnCopyShare, "btnCopyShareClick", [this] { btnCopyShareClick(); });
    ListCommand(btnRemoveShare, "btnRemoveShareClick", [this] { btnRemoveShareClick(); });
    ListCommand(btnShareUp, "btnShareUpClick", [this] { btnShareUpClick(); });
    ListCommand(btnShareDown, "btnShareDownClick", [this] { btnShareDownClick(); });
    ListCommand(btnSortShare, "btnSortShareClick", [this] { btnSortShareClick(); });
    ListCommand(btnClearShares, "btnClearSharesClick", [this] { btnClearSharesClick(); });
    connect(btnTestShare, &QToolButton::clicked, this,
            Handler("btnTestShareClick", [this] { btnTestShareClick(); }));
    connect(btnUnmountShare, &QToolButton::clicked, this,
            Handler("btnUnMountClick", [this] { btnUnMountClick(); }));

    // The hint line below the buttons says what the button under the pointer does.
    for (const TIconButton& Entry : IconButtons) {
        auto* Button = findChild<QToolButton*>(QLatin1String(Entry.Name));
        if (!Button)
            continue;
        new TEventHook(Button, [this, Button](QEvent* Event) {
            if (Event->type() == QEvent::Enter)
                lblButtonHint->setText(Button->statusTip());
            else if (Event->type() == QEvent::Leave)
                lblButtonHint->clear();
            return false;
        });
    }
}

int TfmMain::ShareIndexOfGUID(const QString& GUID) {
    const auto Known = ShareIndexByGUID.constFind(GUID);
    if (Known != ShareIndexByGUID.constEnd() && *Known < Shares.size() && Shares[*Known].ShareGUID == GUID)
        return *Known;
    // The list changed since the index was made (or never held this GUID): made again at once,
    // so that the rest of a pass finds its shares without searching. The first of equal GUIDs
    // counts, as for a search from the front.
    ShareIndexByGUID.clear();
    ShareIndexByGUID.reserve(Shares.size());
    for (int Index = int(Shares.size()) - 1; Index >= 0; --Index)
        ShareIndexByGUID.insert(Shares[Index].ShareGUID, Index);
    return ShareIndexByGUID.value(GUID, -1);
}

TNetworkShare* TfmMain::SelectedShare() {
    const TShareTreeNode* Node = SelectedNode(tvDefinedShares);
    const int Index = Node ? Node->IndexIn(Shares) : -1;
    return Index < 0 ? nullptr : &Shares[Index];
}

void TfmMain::RebuildShareTree(const QString& SelectGUID) {
    if (UpdatingUI)
        return;
    // Without an entry to select, the one the user is working on stays selected: a mount, an
    // unmount or a mount event must not take it (and the editor) away.
    const TShareTreeNode* Before = SelectedNode(tvDefinedShares);
    const bool WasSelected = Before != nullptr;
    const QString Keep = SelectGUID.isEmpty() && Before ? Before->ShareGUID : SelectGUID;
    {
        // The rows go and come back at once; the editor hears only how it ends.
        const QSignalBlocker Quiet(tvDefinedShares);
        tvDefinedShares->clear();
    }
    TShareTreeNode* Remembered = nullptr;
    if (!Shares.isEmpty()) {
        tvDefinedShares->setUpdatesEnabled(false);
        QList<QTreeWidgetItem*> Rows;
        Rows.reserve(Shares.size());
        for (int Index = 0; Index < Shares.size(); ++Index) {
            const TNetworkShare& Share = Shares[Index];
            auto* Node = new TShareTreeNode();
            Node->setText(0, TreeCaption(Share));
            SetNodeImage(Node, Share);
            Node->ShareGUID = Share.ShareGUID;
            Node->ShareIndex = Index;
            if (!Keep.isEmpty() && Share.ShareGUID == Keep)
                Remembered = Node;
            Rows.append(Node);
        }
        tvDefinedShares->addTopLevelItems(Rows);
        tvDefinedShares->setUpdatesEnabled(true);
    }
    if (Remembered) {
        tvDefinedShares->setCurrentItem(Remembered);
        tvDefinedShares->scrollToItem(Remembered);
    } else if (WasSelected) {
        tvDefinedSharesSelectionChanged();
    }
    // An emptied list empties the menu too.
    UpdateTrayMenu();
}

// Shows the selected entry again, its buttons as its state is now; without one, no entry.
void TfmMain::ShowSelectedShareAgain() {
    const TShareTreeNode* Node = SelectedNode(tvDefinedShares);
    SelectShare(Node ? Node->IndexIn(Shares) : -1);
}

void TfmMain::UpdateTreeCaptions() {
    for (int Row = 0; Row < tvDefinedShares->topLevelItemCount(); ++Row) {
        TShareTreeNode* Node = NodeOf(tvDefinedShares->topLevelItem(Row));
        const int Index =
            Node ? Node->IndexIn(Shares, [this](const QString& GUID) { return ShareIndexOfGUID(GUID); }) : -1;
        if (Index < 0 || Shares[Index].isSeparatorLine)
            continue;
        Node->setText(0, ShareCaption(Shares[Index]));
    }
}

void TfmMain::SelectShareByIndex(int Index) {
    if (Index >= 0 && Index < Shares.size())
        SelectShareByGUID(Shares[Index].ShareGUID);
}

void TfmMain::SelectShareByGUID(const QString& GUID) {
    tvDefinedShares->clearSelection();
    if (GUID.isEmpty())
        return;
    TShareTreeNode* Found = nullptr;
    for (int Row = 0; Row < tvDefinedShares->topLevelItemCount() && !Found; ++Row) {
        TShareTreeNode* Node = NodeOf(tvDefinedShares->topLevelItem(Row));
        if (Node && Node->ShareGUID == GUID)
            Found = Node;
    }
    const int Index = Found ? Found->IndexIn(Shares) : -1;
    if (Index < 0)
        return;
    tvDefinedShares->setCurrentItem(Found);
    ShowShareDetails(Shares[Index]);
    const TNetworkShare& Share = Shares[Index];
    AddToLog(QStringLiteral("Selected Share: ") + Share.MenuName + QStringLiteral(" (") + Share.URL +
                 QStringLiteral(")\n"),
             true);
}

void TfmMain::tvDefinedSharesChange(QTreeWidgetItem* Item) {
    TScopedFlag Busy(UpdatingUI);
    const TShareTreeNode* Node = NodeOf(Item);
    if (!Node) {
        SelectShare(-1);
        {
            // Clearing the selection would report the change again.
            const QSignalBlocker Quiet(tvDefinedShares);
            tvDefinedShares->clearSelection();
        }
        btnGotoAdvancedSettings->hide();
        return;
    }
    SelectShare(Node->IndexIn(Shares));
}

void TfmMain::tvDefinedSharesSelectionChanged() {
    TShareTreeNode* Node = SelectedNode(tvDefinedShares);
    tvDefinedSharesChange(Node);
    // The change above has shown the entry already (SelectShare); showing it twice would only
    // cost time.
    pcShareSettings->setVisible(Node && Node->IndexIn(Shares) >= 0);
}

void TfmMain::tvDefinedSharesClick(const QPoint& Position) {
    if (UpdatingUI)
        return;
    {
        TScopedFlag Busy(UpdatingUI);
        TShareTreeNode* Node = SelectedNode(tvDefinedShares);
        const int Index = Node ? Node->IndexIn(Shares) : -1;
        if (Index < 0)
            return;
        const int X = Position.x() - tvDefinedShares->visualItemRect(Node).left();
        if (X < MenuMarkLeft || X > MenuMarkRight)
            return;
        TNetworkShare& Share = Shares[Index];
        Share.isEnabledInMenu = Share.ShareType == stUndefined ? false : !Share.isEnabledInMenu;
        {
            const QSignalBlocker Quiet(cbActive);
            cbActive->setChecked(Share.isEnabledInMenu);
            cbActive->setEnabled(Share.ShareType != stUndefined);
        }
        SetNodeImage(Node, Share);
    }
    // The menu follows the change; it is not rebuilt while the flag is up.
    UpdateTrayMenu();
}

// ---- List commands

// A mount or unmount holds its share while it lets events run; the list keeps its shape until
// it has finished.
bool TfmMain::RefuseListCommand() {
    if (!MountInProgress())
        return false;
    TellMountingBusy();
    return true;
}

void TfmMain::TellMountingBusy() {
    ShowSheetMessage(QStringLiteral("Please wait"),
                     QStringLiteral("A share is being mounted or unmounted right now.\n"
                                    "The share list can be changed again once that has finished."),
                     mtInformation, this);
}

bool TfmMain::RefuseConnectionChange(const QString& GUID) {
    if (!IsShareUnderWay(GUID))
        return false;
    // The attempt goes on with what it was started with, and the editor shows that again.
    if (TNetworkShare* Selected = SelectedShare(); Selected && Selected->ShareGUID == GUID)
        ShowShareDetails(*Selected);
    // Told once the edit that was refused has returned; a burst of them is told once.
    if (!std::exchange(ConnectionRefusalPending, true))
        QTimer::singleShot(0, this, Handler("RefuseConnectionChange", [this] {
                               ConnectionRefusalPending = false;
                               TellMountingBusy();
                           }));
    return true;
}

void TfmMain::btnAddShareClick(QObject* Sender) {
    if (RefuseListCommand())
        return;
    const bool IsSeparator = Sender == btnAddSeparator;
    const TShareTreeNode* Node = SelectedNode(tvDefinedShares);
    const int Selected = Node ? Node->IndexIn(Shares) : -1;
    QString GUID;
    int NewIndex = -1;
    if (Selected >= 0)
        InsertShare(Shares, Selected, GUID, NewIndex, IsSeparator);
    else
        AppendShare(Shares, GUID, NewIndex, IsSeparator);
    const TScopedFlag Clear(UpdatingUI, false);
    RebuildShareTree(GUID);
    SelectShare(IndexOfShareGUID(Shares, GUID));
}

void TfmMain::btnCopyShareClick() {
    if (RefuseListCommand())
        return;
    const TShareTreeNode* Node = SelectedNode(tvDefinedShares);
    const int Source = Node ? Node->IndexIn(Shares) : -1;
    if (Source < 0)
        return;
    QString GUID;
    int NewIndex = -1;
    InsertShare(Shares, Source, GUID, NewIndex, false);
    TNetworkShare Copy = Shares[Source];
    Copy.ShareGUID = GUID;
    // The copy is a new definition: it is not mounted, and the mounting history is the source's.
    Copy.IsMounted = false;
    Copy.MountPoint.clear();
    Copy.WasMounted = false;
    Copy.AutoMountOnAppearAttempts = 0;
    Copy.AutoMountOnAppearStop = false;
    if (!Copy.isSeparatorLine)
        Copy.MenuName += QStringLiteral(" (copy)");
    Shares[NewIndex] = Copy;
    const TScopedFlag Clear(UpdatingUI, false);
    RebuildShareTree(GUID);
}

void TfmMain::btnRemoveShareClick() {
    if (RefuseListCommand())
        return;
    TShareTreeNode* Node = SelectedNode(tvDefinedShares);
    const int Index = Node ? Node->IndexIn(Shares) : -1;
    if (Index < 0)
        return;
    const int Rows = tvDefinedShares->topLevelItemCount();
    int Next = -1;
    if (Rows > 1) {
        Next = tvDefinedShares->indexOfTopLevelItem(Node);
        if (Next == Rows - 1)
            --Next;
    }
    DeleteShare(Shares, Shares[Index]);
    const TScopedFlag Clear(UpdatingUI, false);
    RebuildShareTree(QString());
    SelectShareByIndex(Next);
}

void TfmMain::btnShareUpClick() {
    MoveSelectedShare(-1);
}

void TfmMain::btnShareDownClick() {
    MoveSelectedShare(1);
}

// Swaps the selected entry with its neighbour above (-1) or below (1); nothing at the ends.
void TfmMain::MoveSelectedShare(int Step) {
    if (RefuseListCommand())
        return;
    const TShareTreeNode* Node = SelectedNode(tvDefinedShares);
    const int Index = Node ? Node->IndexIn(Shares) : -1;
    const int Other = Index + Step;
    if (Index < 0 || Other < 0 || Other >= Shares.size())
        return;
    // The moved entry stays selected, so that it can be moved on with the next click.
    const QString GUID = Shares[Index].ShareGUID;
    Shares.swapItemsAt(Index, Other);
    const TScopedFlag Clear(UpdatingUI, false);
    RebuildShareTree(GUID);
}

void TfmMain::btnSortShareClick() {
    if (RefuseListCommand())
        return;
    const TNetworkShare* Selected = SelectedShare();
    const QString GUID = Selected ? Selected->ShareGUID : QString();
    SortSharesByName(Shares);
    const TScopedFlag Clear(UpdatingUI, false);
    RebuildShareTree(GUID);
}

void TfmMain::btnClearSharesClick() {
    if (RefuseListCommand() || Shares.isEmpty())
        return;
    const TModalResult Answer =
        SheetMessageDlg(QStringLiteral("You're about to delete ALL your share definitions!"),
                        QStringLiteral("Are you sure you really want to do this?\n(a total of ") +
                            QString::number(Shares.size()) + QStringLiteral(" shares will be removed)"),
                        mtWarning, ButtonSet({mbOK, mbCancel}), 0, this);
    // The question let events run: a mount may have started meanwhile.
    if (Answer != mrOk || RefuseListCommand())
        return;
    Shares.clear();
    tvDefinedShares->clear();
    UpdateTrayMenu();
}
