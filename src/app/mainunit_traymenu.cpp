#include "mainunit.h"

#include "appicon.h"
#include "mactools.h"

#include <QAction>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

// The fixed items of the status-bar menu; the share items go above TrayMenu_Separator.
void TfmMain::CreateTrayMenu() {
    TrayMenu = new QMenu(this);
    TrayMenu->setObjectName(QStringLiteral("TrayMenu"));

    auto Name = [](QAction* Action, const char* ObjectName) {
        Action->setObjectName(QLatin1String(ObjectName));
        return Action;
    };

    TrayMenu_Separator = Name(TrayMenu->addSeparator(), "TrayMenu_Separator");
    TrayMenu_AutoMount = Name(TrayMenu->addAction(QStringLiteral("Execute AutoMount")), "TrayMenu_AutoMount");
    connect(TrayMenu_AutoMount, &QAction::triggered, this,
            Handler("TrayMenu_AutoMountClick", [this] { TrayMenu_AutoMountClick(TrayMenu_AutoMount); }));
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
    TrayIcon->setContextMenu(TrayMenu);
    // A click on the icon opens the same menu as the context click.
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason Reason) {
        if (Reason == QSystemTrayIcon::Trigger)
            TrayMenu->popup(QCursor::pos());
    });
}

// Rebuilds the share items of the menu. Filled in with the mounting of shares.
void TfmMain::UpdateTrayMenu() {}
