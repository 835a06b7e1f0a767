#pragma once

// What tests of the status-bar menu build and look at: shares, notifications, share items and the
// log.
#include "drovanaprogram.h"
#include "mainunit.h"
#include "mounttable.h"
#include "mounttools_mountstate.h"
#include "netfsmount.h"
#include "notificationcenter.h"
#include "statusarea.h"
#include "testshares.h"
#include "vrx_ModalSheetDialog.h"

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include <functional>
#include <utility>

namespace MenuTest {

// A mount service whose mounts appear in the (replaced) mount table as smbfs mounts of their
// server, with the user name in front where the request carries one.
class TFakeMountService : public TNetFSBackend {
public:
    int Status = 0;
    QStringList URLs;
    TMountTable Table;
    int Mount(const TNetFSMountRequest& Request) override {
        URLs << Request.URL;
        if (Status == 0) {
            const QString Rest = Request.URL.mid(Request.URL.indexOf(QLatin1String("://")) + 3);
            TMountEntry Entry;
            Entry.FromName =
                QStringLiteral("//") +
                (Request.HasCredentials && !Request.User.isEmpty() ? Request.User + QLatin1Char('@')
                                                                   : QString()) +
                Rest;
            Entry.MountPoint = QStringLiteral("/run/user/0/gvfs/") + Rest.section(QLatin1Char('/'), -1);
            Entry.FSTypeName = QStringLiteral("smbfs");
            Table.append(Entry);
        }
        return Status;
    }
};

// Keeps each notification as "subtitle|text".
class TRecordingCenter : public TNotificationCenter {
public:
    void Deliver(const TNotification& Notification) override {
        Delivered.append(Notification.Subtitle + QLatin1Char('|') + Notification.Text);
    }
    QStringList Delivered;
};

// Answers every dialog with its first button and keeps "title|text" of each in Dialogs.
inline void RecordDialogs(QStringList& Dialogs) {
    SetSheetDialogAnswerer([&Dialogs](QMessageBox& Box) -> QAbstractButton* {
        Dialogs << Box.windowTitle() + QLatin1Char('|') + Box.text();
        return Box.buttons().value(0);
    });
}

// The stand-ins a test of the menu runs the application with: notifications go to Center, a status
// area shows the icon, Service mounts and Table reads the mount table, and the network the shares'
// servers are reached over is taken as up.
inline void UseMenuStandIns(TNotificationCenter& Center, TNetFSBackend& Service,
                            std::function<TMountTable()> Table) {
    SetNotificationCenter(&Center);
    SetStatusAreaProbe([] { return true; });
    SetNetFSBackend(&Service);
    SetMountTableSource(std::move(Table));
    SetNetworkActiveProbe([] { return true; });
}

// Puts back what UseMenuStandIns replaced, and dialogs are shown again.
inline void DropMenuStandIns() {
    SetSheetDialogAnswerer({});
    SetNetworkActiveProbe({});
    SetMountTableSource({});
    SetNetFSBackend(nullptr);
    SetStatusAreaProbe({});
    SetNotificationCenter(nullptr);
}

// Makes the windows as the program body does, then lets the running application take its first
// step, as its event loop would: the helper reached, the mount at start asked for.
inline void CreateRunningWindows() {
    CreateApplicationWindows();
    const QDeadlineTimer Deadline(30000);
    while (!fmMain->HelperConnectionStarted && !Deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Makes the windows anew for a test that mounts: notifications on, no ping first, and no file
// manager opened for a mounted share.
inline void CreateWindowsForMounting() {
    CreateRunningWindows();
    fmMain->ShowNotifications = true;
    fmMain->SuccessFullPingRequired = false;
    fmMain->RevealInFileManager = [](const QString&, bool) {};
}

// Lets the mounts and unmounts asked for (from the menu, the editor's buttons, at start) run to
// their end: they run from the event loop, one at a time. False when they still run after
// TimeoutMs.
inline bool MountRequestsDone(TfmMain* Window, int TimeoutMs = 60000) {
    const QDeadlineTimer Deadline(TimeoutMs);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!Window->MountInProgress() && Window->MountQueue.isEmpty() && Window->HelperConnectionStarted &&
            !Window->AutoMountAtStart)
            return true;
    } while (!Deadline.hasExpired());
    return false;
}

// Notifications without the desktop's volume events ("Mount Event", "Unmount Event"): those arrive
// whenever the event loop runs, during a mount as well as after it.
inline QStringList WithoutVolumeEvents(const QStringList& Delivered) {
    QStringList Result;
    for (const QString& Notice : Delivered)
        if (!Notice.startsWith(QLatin1String("Mount Event|")) &&
            !Notice.startsWith(QLatin1String("Unmount Event|")))
            Result << Notice;
    return Result;
}

// Menu as a status area opens it: its items are made as it is about to be shown.
inline void OpenMenu(QMenu* Menu) {
    if (Menu)
        emit Menu->aboutToShow();
}

// The enabled item of the menu with this caption.
inline QAction* ShareItem(TfmMain* Window, const QString& Caption) {
    OpenMenu(Window->TrayMenu);
    for (QAction* Item : Window->TrayMenu->actions())
        if (Item->text() == Caption && Item->isEnabled())
            return Item;
    return nullptr;
}

inline QAction* SubItem(QAction* Item, const QString& Caption) {
    if (!Item || !Item->menu())
        return nullptr;
    OpenMenu(Item->menu());
    for (QAction* Sub : Item->menu()->actions())
        if (Sub->text() == Caption)
            return Sub;
    return nullptr;
}

inline QStringList SubItems(QAction* Item) {
    QStringList Captions;
    if (Item && Item->menu())
        OpenMenu(Item->menu());
    if (Item && Item->menu())
        for (QAction* Sub : Item->menu()->actions())
            Captions << Sub->text();
    return Captions;
}

// The items above the fixed part, as text: "-" a line, "[x]" a disabled header, "name" a share
// item, "name>a,b" a share item with its sub-menu.
inline QStringList ShareItems(TfmMain* Window) {
    OpenMenu(Window->TrayMenu);
    QStringList Items;
    for (QAction* Item : Window->TrayMenu->actions()) {
        if (Item == Window->TrayMenu_Separator)
            break;
        if (Item->isSeparator())
            Items << QStringLiteral("-");
        else if (!Item->isEnabled())
            Items << QLatin1Char('[') + Item->text() + QLatin1Char(']');
        else if (Item->menu())
            Items << Item->text() + QLatin1Char('>') + SubItems(Item).join(QLatin1Char(','));
        else
            Items << Item->text();
    }
    return Items;
}

// The log's lines with their time prefixes taken off.
inline QStringList LogLines(TfmMain* Window) {
    static const QRegularExpression Time(QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2}( ?[AaPp][Mm])?: "));
    QStringList Lines;
    for (QString Line : Window->findChild<QPlainTextEdit*>("memoLog")->toPlainText().split(QLatin1Char('\n')))
        Lines << Line.remove(Time);
    return Lines;
}

} // namespace MenuTest
