#pragma once

#include "ui_about.h"

#include <QDialog>

class TfmMain;

// The About window: product name, the versions of the application and of the helper daemon,
// the operating system and the credits. Its texts are computed once, at creation, but for the
// helper's version: that is asked once the application runs, and again when a helper that was
// absent then answers.
class TfmAbout : public QDialog, private Ui::fmAbout {
    Q_OBJECT

public:
    explicit TfmAbout(TfmMain& Main, QWidget* Parent = nullptr);

    void btnCloseClick();
    void linkQuillbrookClick();
    void linkSSHPassClick();
    void linkFabrikClick();

private:
    void FormCreate(TfmMain& Main);
    // The application's version and HelperVersion.
    void ShowVersions(TfmMain& Main, const QString& HelperVersion);
    void AskHelperVersion(TfmMain& Main);
};
