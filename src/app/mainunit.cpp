#include "mainunit.h"

#include "eventhook.h"
#include "memoryrelease.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHideEvent>
#include <QShowEvent>
#include <QTabBar>
#include <QTimer>

#include <exception>

TfmMain::TfmMain(QWidget* Parent) : QWidget(Parent) {
    setupUi(this);
    CreateComponents();
    ConnectHandlers();
    QCoreApplication::instance()->installEventFilter(this);
    Guarded("FormCreate", [this] { FormCreate(); });
    Guarded("ApplyAppearance", [this] { ApplyAppearance(); });
    Guarded("StartInStatusArea", [this] { StartInStatusArea(); });
}

TfmMain::~TfmMain() {
    Guarded("FormDestroy", [this] { FormDestroy(); });
    DisconnectServices();
    // The widget's own destructor closes a shown window, which moves the focus and so raises the
    // controls' signals and events; by then the fields the handlers use are gone, and so is this
    // window as a TfmMain.
    QCoreApplication::instance()->removeEventFilter(this);
    for (QObject* Child : findChildren<QObject*>()) {
        Child->disconnect(this);
        if (auto* Hook = dynamic_cast<TEventHook*>(Child); Hook && Hook->parent())
            Hook->parent()->removeEventFilter(Hook);
    }
}

// The window's components that a layout file cannot hold: timers, menus, the status-bar icon and
// the folder dialog. Menus are built where their contents are kept (log, status-bar menu).
void TfmMain::CreateComponents() {
    Outermost = new TOutermostQueue(this);
    QFont LogFont(QStringLiteral("Menlo"));
    LogFont.setStyleHint(QFont::Monospace);
    LogFont.setFamilies(
        {QStringLiteral("Menlo"), QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    LogFont.setPixelSize(13);
    memoLog->setFont(LogFont);

    // The share editor switches its pages from its own buttons, never by tabs.
    pcShareSettings->tabBar()->hide();

    StatusUpdateTimer = new QTimer(this);
    StatusUpdateTimer->setObjectName(QStringLiteral("StatusUpdateTimer"));
    StatusUpdateTimer->setInterval(SSHStatusFrequency * 1000);

    timerNetworkStatusBlink = new QTimer(this);
    timerNetworkStatusBlink->setObjectName(QStringLiteral("timerNetworkStatusBlink"));
    timerNetworkStatusBlink->setInterval(500);

    MemoryReleaseTimer = new QTimer(this);
    MemoryReleaseTimer->setObjectName(QStringLiteral("MemoryReleaseTimer"));
    MemoryReleaseTimer->setSingleShot(true);
    MemoryReleaseTimer->setInterval(1000);
    connect(MemoryReleaseTimer, &QTimer::timeout, this, [] { ReleaseUnusedMemory(); });

    SetFolderDialogFactory(SelectMountpointDirectoryDialog, "SelectMountpointDirectoryDialog", QString());

    SetUpWindowFrame();
    CreatePreferencesComponents();
    CreateNetworkInfoComponents();
    CreateShareEditorComponents();
    CreateDebugMenu();
    CreateTrayMenu();
    CreateEventComponents();
}

void TfmMain::ReleaseMemorySoon() {
    MemoryReleaseTimer->start();
}

void TfmMain::SetFileDialogFactory(TOnFirstUse<QFileDialog>& Dialog, const char* Name, const QString& Title,
                                   std::function<void(QFileDialog*)> Setup) {
    Dialog.SetFactory([this, Name, Title, Setup = std::move(Setup)] {
        auto* Made = new QFileDialog(this, Title);
        Made->setObjectName(QLatin1String(Name));
        Setup(Made);
        return Made;
    });
}

void TfmMain::SetFolderDialogFactory(TOnFirstUse<QFileDialog>& Dialog, const char* Name,
                                     const QString& Title) {
    SetFileDialogFactory(Dialog, Name, Title, [](QFileDialog* Made) {
        Made->setFileMode(QFileDialog::Directory);
        Made->setOption(QFileDialog::ShowDirsOnly);
    });
}

std::function<void()> TfmMain::Handler(const char* Where, std::function<void()> Body) {
    return [this, Where, Body = std::move(Body)] {
        // Once the application quits, what is left of the events meets a program that is ending.
        if (!Quitting)
            Guarded(Where, Body);
    };
}

std::function<void()> TfmMain::OneAtATime(const char* Where, std::function<void()> Body) {
    return [this, Where, Body = std::move(Body)] {
        // The button's work lets events run while it waits for a tool or a server: another click
        // on it meanwhile would start the same work again inside the first.
        if (Quitting || RunningClicks.contains(Where))
            return;
        RunningClicks.insert(Where);
        Guarded(Where, Body);
        RunningClicks.remove(Where);
    };
}

std::function<void()> TfmMain::OutermostHandler(const char* Where, std::function<void()> Body,
                                                bool RefusesWhileMounting) {
    return [this, Where, Body = std::move(Body), RefusesWhileMounting] {
        if (Quitting)
            return;
        if (RefusesWhileMounting && MountInProgress())
            Guarded(Where, Body);
        else
            AtOutermostLevel(Where, Body);
    };
}

void TfmMain::AtOutermostLevel(const char* Where, std::function<void()> Work) {
    Outermost->Run(QLatin1String(Where), [this, Where, Work = std::move(Work)] { Guarded(Where, Work); });
}

void TfmMain::ConnectHandlers() {
    connect(btnQuit, &QPushButton::clicked, this, Handler("QuitDrovana", [this] { QuitDrovana(); }));
    connect(btnShowLog, &QPushButton::clicked, this, Handler("ShowHideLog", [this] { ShowHideLog(); }));
    connect(btnClosePrefs, &QPushButton::clicked, this,
            Handler("btnClosePrefsClick", [this] { btnClosePrefsClick(); }));
    connect(btnAbout, &QPushButton::clicked, this, Handler("btnAboutClick", [this] { btnAboutClick(); }));
    connect(StatusUpdateTimer, &QTimer::timeout, this,
            Handler("StatusUpdateTimerTimer", [this] { StatusUpdateTimerTimer(); }));
    connect(timerNetworkStatusBlink, &QTimer::timeout, this,
            Handler("timerNetworkStatusBlinkTimer", [this] { timerNetworkStatusBlinkTimer(); }));
    connect(pcShareOrPreferences, &QTabWidget::currentChanged, this,
            Handler("pcShareOrPreferencesChange", [this] { pcShareOrPreferencesChange(); }));
    ConnectPreferencesHandlers();
    ConnectSettingsHandlers();
    ConnectNetworkInfoHandlers();
    ConnectShareTreeHandlers();
    ConnectShareEditorHandlers();
    ConnectAdvancedShareHandlers();
    ConnectSSHKeyHandlers();
}

void TfmMain::Guarded(const char* Where, const std::function<void()>& Body) noexcept {
    QString Failure;
    try {
        Body();
        return;
    } catch (const std::exception& Error) {
        Failure = QString::fromLocal8Bit(Error.what());
    } catch (...) {
        Failure = QStringLiteral("unknown error");
    }
    try {
        AddToLog(QStringLiteral("ERROR in %1: %2").arg(QLatin1String(Where), Failure), true);
    } catch (...) {
        // Nothing is left to report it with.
    }
}

void TfmMain::AttachCustomPrefsLocationChange() {
    if (CustomPrefsLocationConnection)
        return;
    CustomPrefsLocationConnection = connect(cbCustomPrefsLocation, &QCheckBox::toggled, this,
                                            OutermostHandler("cbCustomPrefsLocationChange", [this] {
                                                cbCustomPrefsLocationChange(cbCustomPrefsLocation);
                                            }));
}

void TfmMain::DetachCustomPrefsLocationChange() {
    disconnect(CustomPrefsLocationConnection);
    CustomPrefsLocationConnection = QMetaObject::Connection();
}

void TfmMain::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    if (Event->spontaneous())
        return;
    Guarded("FormShow", [this] { FormShow(); });
    // A desktop that switched its appearance meanwhile may not have told this program.
    Guarded("ApplyAppearance", [this] { ApplyAppearance(); });
}

void TfmMain::hideEvent(QHideEvent* Event) {
    QWidget::hideEvent(Event);
    // Minimising is not hiding: only a hide the program asked for saves.
    if (Event->spontaneous())
        return;
    Guarded("FormHide", [this] { FormHide(); });
}

void TfmMain::closeEvent(QCloseEvent* Event) {
    // The close button only hides the window; the application keeps running in the status bar.
    // Either way Qt hides a closed window, so accepting is all that is left to do.
    Event->accept();
}
