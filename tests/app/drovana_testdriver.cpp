// Runs the whole application the way its program body does, then quits it the way a user would:
//   drovana_testdriver menu    status area present; "Quit Drovana" from the status-bar menu
//   drovana_testdriver button  no status area; the preferences window opens, its Quit button
// Prints what it saw before quitting, one "key=value" line each.
#include "drovanaprogram.h"
#include "mainunit.h"
#include "statusarea.h"

#include <QAction>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

void Report(const char* Key, bool Value) {
    std::printf("%s=%d\n", Key, Value ? 1 : 0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const bool FromMenu = argc > 1 && std::strcmp(argv[1], "menu") == 0;
    SetStatusAreaProbe([FromMenu] { return FromMenu; });
    return RunDrovana(argc, argv, [FromMenu] {
        auto* Poll = new QTimer;
        QObject::connect(Poll, &QTimer::timeout, [Poll, FromMenu] {
            if (!FromMenu && !fmMain->isVisible())
                return;
            Poll->stop();
            Poll->deleteLater();
            Report("window-visible", fmMain->isVisible());
            if (FromMenu)
                fmMain->findChild<QAction*>(QStringLiteral("TrayMenu_Quit"))->trigger();
            else
                fmMain->findChild<QPushButton*>(QStringLiteral("btnQuit"))->click();
            Report("returned-from-quit", true);
        });
        Poll->start(10);
    });
}
