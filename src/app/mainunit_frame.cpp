#include "mainunit.h"

#include "about.h"
#include "drovanaprogram.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

namespace {

// Gap between the page control and the log pane.
constexpr int LogPaneGap = 8;
// A log pane revealed closer than this to the screen's bottom edge centres the window.
constexpr int LogPaneBottomMargin = 128;

} // namespace

void TfmMain::ShowHideLog() {
    const int LogHeight = memoLog->maximumHeight() + LogPaneGap;
    if (memoLog->isVisibleTo(this)) {
        btnShowLog->setText(QStringLiteral("Show Debug Log"));
        btnShowLog->hide();
        setMaximumHeight(maximumHeight() - LogHeight);
        memoLog->hide();
    } else {
        btnShowLog->setText(QStringLiteral("Hide Debug Log"));
        setMaximumHeight(maximumHeight() + LogHeight);
        memoLog->show();
    }
    const bool LogShown = memoLog->isVisibleTo(this);
    lblShareID->setVisible(LogShown);
    setMinimumHeight(maximumHeight());
    resize(width(), maximumHeight());
    if (LogShown) {
        if (const QScreen* Screen = screen()) {
            const int ScreenHeight = Screen->geometry().height();
            if (ScreenHeight - height() - y() < LogPaneBottomMargin)
                move(x(), (ScreenHeight - height()) / 2);
        }
    }
}

bool TfmMain::eventFilter(QObject* Watched, QEvent* Event) {
    // Keys reach the window before its controls, whichever control has the focus.
    if ((Event->type() == QEvent::KeyPress || Event->type() == QEvent::KeyRelease) &&
        Watched->isWidgetType() && static_cast<QWidget*>(Watched)->window() == this) {
        auto* Key = static_cast<QKeyEvent*>(Event);
        if (Event->type() == QEvent::KeyPress)
            Guarded("FormKeyDown", [this, Key] { FormKeyDown(Key->modifiers()); });
        else
            Guarded("FormKeyUp", [this, Key] { FormKeyUp(Key->modifiers()); });
    }
    return QWidget::eventFilter(Watched, Event);
}

void TfmMain::FormKeyDown(Qt::KeyboardModifiers Modifiers) {
    const Qt::KeyboardModifiers LogGesture = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if ((Modifiers & LogGesture) == LogGesture)
        btnShowLog->show();
}

void TfmMain::FormKeyUp(Qt::KeyboardModifiers Modifiers) {
    if (Modifiers != Qt::NoModifier && !memoLog->isVisibleTo(this))
        btnShowLog->hide();
}

void TfmMain::btnClosePrefsClick() {
    close();
    QCoreApplication::processEvents();
}

void TfmMain::btnAboutClick() {
    fmAbout->exec();
}
