#include "drovanaprogram.h"

#include "about.h"
#include "fpumask.h"
#include "mactools.h"
#include "mainunit.h"
#include "pwdDialogUnit.h"

#include <QApplication>

TfmMain* fmMain = nullptr;
TfmAbout* fmAbout = nullptr;
TpwdDialog* pwdDialog = nullptr;

void CreateApplicationWindows() {
    fmMain = new TfmMain();
    fmAbout = new TfmAbout(*fmMain);
    pwdDialog = new TpwdDialog();
}

void DestroyApplicationWindows() {
    delete pwdDialog;
    pwdDialog = nullptr;
    delete fmAbout;
    fmAbout = nullptr;
    delete fmMain;
    fmMain = nullptr;
}

int RunDrovana(int& argc, char** argv, const std::function<void()>& AfterStart) {
    MaskFPUExceptions();
    QApplication App(argc, argv);
    QApplication::setApplicationName(ApplicationTitle());
    // The application lives in the status bar: hiding its last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    CreateApplicationWindows();
    if (AfterStart)
        AfterStart();
    const int Status = QApplication::exec();
    DestroyApplicationWindows();
    return Status;
}
