#pragma once

// Helpers of the tests that drive the application's windows offscreen.
#include "mainunit.h"
#include "notificationcenter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTimer>

#include <functional>

namespace AppTest {

// Takes the application's notifications and shows none.
class TSilentCenter : public TNotificationCenter {
public:
    void Deliver(const TNotification&) override {}
};

template <typename T> T* Find(QObject* Parent, const char* Name) {
    T* Object = Parent->findChild<T*>(QLatin1String(Name));
    if (!Object)
        qFatal("no %s", Name);
    return Object;
}

inline QStringList LogLines(TfmMain* Window) {
    const QString Text = Find<QPlainTextEdit>(Window, "memoLog")->toPlainText();
    return Text.isEmpty() ? QStringList() : Text.split(QLatin1Char('\n'));
}

// The log text with the time prefix of its first line taken off.
inline QString WithoutTime(const QString& Text) {
    static const QRegularExpression Prefix(QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2}( ?[AaPp][Mm])?: "));
    QRegularExpressionMatch Match = Prefix.match(Text);
    if (!Match.hasMatch())
        return QStringLiteral("<no time prefix> ") + Text;
    return Text.mid(Match.capturedLength());
}

// The log's lines without their time prefixes.
inline QStringList LogMessages(TfmMain* Window) {
    QStringList Messages;
    for (const QString& Line : LogLines(Window))
        Messages.append(WithoutTime(Line));
    return Messages;
}

// Writes Text as the preferences file below the settings folder ConfigHome ($XDG_CONFIG_HOME).
inline bool WritePreferences(const QString& ConfigHome, const QByteArray& Text) {
    const QString Folder = ConfigHome + QStringLiteral("/Drovana");
    QFile File(Folder + QStringLiteral("/Drovana.Preferences.ini"));
    return QDir().mkpath(Folder) && File.open(QIODevice::WriteOnly) && File.write(Text) == Text.size();
}

// Runs Step with the modal dialog of type T as soon as one is shown, unless Owner goes first.
template <typename T> void WhenModal(QObject* Owner, std::function<void(T*)> Step) {
    auto* Poll = new QTimer(Owner);
    QObject::connect(Poll, &QTimer::timeout, [Poll, Step] {
        if (T* Dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            Poll->stop();
            Poll->deleteLater();
            Step(Dialog);
        }
    });
    Poll->start(10);
}

} // namespace AppTest
