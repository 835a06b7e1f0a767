#include "mainunit.h"

#include "mactools.h"
#include "sharetreenode.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QTextBlock>
#include <QTextCursor>
#include <QTime>

namespace {

// Before a line is added, the oldest lines go while the log holds more than this.
constexpr int LogLineLimit = 10000;

// A document of one empty block is both an empty log and a log of one empty line. The block of a
// written line carries this state, so that the two can be told apart.
constexpr int WrittenLogLine = 1;

// The locale's long time format without the time zone: hours, minutes and seconds.
QString LogTimeText() {
    QString Format = QLocale::system().timeFormat(QLocale::LongFormat);
    Format.remove(QLatin1Char('t'));
    return QLocale::system().toString(QTime::currentTime(), Format.trimmed());
}

} // namespace

int TfmMain::LogLineCount() const {
    const QTextDocument* Document = memoLog->document();
    if (Document->isEmpty())
        return Document->firstBlock().userState() == WrittenLogLine ? 1 : 0;
    return Document->blockCount();
}

void TfmMain::DeleteFirstLogLine() {
    QTextCursor Cursor(memoLog->document());
    Cursor.movePosition(QTextCursor::Start);
    Cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    Cursor.removeSelectedText();
}

void TfmMain::AddToLog(const QString& Message, bool WithTime) {
    while (LogLineCount() > LogLineLimit)
        DeleteFirstLogLine();
    const QString Prefix = WithTime ? LogTimeText() + QStringLiteral(": ") : QString();
    QTextDocument* Document = memoLog->document();
    if (Document->isEmpty() && LogLineCount() == 1) {
        // appendPlainText would write into the one empty line instead of below it.
        QTextCursor Cursor(Document);
        Cursor.movePosition(QTextCursor::End);
        Cursor.insertBlock();
        Cursor.insertText(Prefix + Message);
    } else {
        memoLog->appendPlainText(Prefix + Message);
    }
    Document->lastBlock().setUserState(WrittenLogLine);
    // A visible log shows its new lines whenever the event loop runs next, which a long step's
    // waits let it do. Running it from here would let any event in, in the middle of whatever step
    // logs.
}

void TfmMain::ShowNotification(const QString& Subtitle, const QString& Text) {
    if (ShowNotifications && !SilentMounts)
        NotifyUser(Subtitle, Text);
}

void TfmMain::CreateDebugMenu() {
    DebugMenu = new QMenu(this);
    DebugMenu->setObjectName(QStringLiteral("DebugMenu"));
    auto Item = [this](QAction*& Action, const char* Name, const QString& Caption,
                       std::function<void()> Body) {
        Action = DebugMenu->addAction(Caption);
        Action->setObjectName(QLatin1String(Name));
        connect(Action, &QAction::triggered, this, Handler(Name, std::move(Body)));
    };
    Item(dbMenu_ClearLog, "dbMenu_ClearLog", QStringLiteral("Clear Log"), [this] { dbMenu_ClearLogClick(); });
    DebugMenu->addSeparator();
    Item(dbMenu_CopyLog, "dbMenu_CopyLog", QStringLiteral("Copy Log"), [this] { dbMenu_CopyLogClick(); });
    DebugMenu->addSeparator();
    Item(dbMenu_ShowActiveShares, "dbMenu_ShowActiveShares", QStringLiteral("Show Active Shares"),
         [this] { dbMenu_ShowActiveSharesClick(); });
    Item(dbMenu_HelpertoolList, "dbMenu_HelpertoolList", QStringLiteral("Force New list for Helpertool"),
         [this] { dbMenu_HelpertoolListClick(); });
    DebugMenu->addSeparator();
    Item(dbMenu_DumpSelectedShareInfo, "dbMenu_DumpSelectedShareInfo",
         QStringLiteral("Dump Selected Share Info"), [this] { dbMenu_DumpSelectedShareInfoClick(); });
    Item(dbMenu_DumpAllShareInfo, "dbMenu_DumpAllShareInfo", QStringLiteral("Dump All Shares Info"),
         [this] { dbMenu_DumpAllShareInfoClick(); });
    DebugMenu->addSeparator();
    Item(dbMenu_SavePreferences, "dbMenu_SavePreferences", QStringLiteral("Save Preferences"),
         [this] { dbMenu_SavePreferencesClick(); });

    connect(memoLog, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& Position) { DebugMenu->popup(memoLog->viewport()->mapToGlobal(Position)); });
}

void TfmMain::dbMenu_ClearLogClick() {
    memoLog->clear();
}

void TfmMain::dbMenu_CopyLogClick() {
    QGuiApplication::clipboard()->setText(memoLog->toPlainText());
}

void TfmMain::dbMenu_ShowActiveSharesClick() {
    // The refresh marks the shares from the mount table: never while a step (a mount) waits.
    AtOutermostLevel("dbMenu_ShowActiveShares", [this] {
        const QString Report = RefreshMountStates();
        AddToLog(QStringLiteral("Mounted volumes: \n\n") + Report + QLatin1Char('\n'), true);
    });
}

void TfmMain::dbMenu_DumpSelectedShareInfoClick() {
    const QList<QTreeWidgetItem*> Selected = tvDefinedShares->selectedItems();
    const auto* Node = Selected.isEmpty() ? nullptr : dynamic_cast<const TShareTreeNode*>(Selected.first());
    const int Index = Node ? Node->IndexIn(Shares) : -1;
    if (Index < 0) {
        AddToLog(QStringLiteral("SHARE INFO DUMP: No share selected"), true);
        return;
    }
    AddToLog(QStringLiteral("SHARE INFO DUMP: \n") + DumpShare(Shares, Index, QStringLiteral("      ")) +
                 QLatin1Char('\n'),
             true);
}

void TfmMain::dbMenu_DumpAllShareInfoClick() {
    AddToLog(QStringLiteral("ALL SHARES INFO DUMP: \n") + DumpAllShares(Shares) + QLatin1Char('\n'), true);
}

void TfmMain::dbMenu_SavePreferencesClick() {
    // Saved as on quitting: the helper's watch list is left alone.
    RequestSave(false);
}
