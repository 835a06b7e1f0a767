#pragma once

#include "ui_about.h"

#include <QDialog>

class TfmMain;

// The About window: product name, the versions of the application and of the helper daemon,
// the operating system and the credits. Its texts are computed once, at creation; the helper's
// version again when a helper that was absent at creation answers.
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
    // The application's version and the helper's, as Main tells it now.
    void ShowVersions(TfmMain& Main);
};
