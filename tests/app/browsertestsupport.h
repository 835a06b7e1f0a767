#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

namespace AppTest {

// Catches what the application opens in the web browser, for the addresses of one scheme, while it
// lives.
class TBrowser : public QObject {
    Q_OBJECT

public:
    explicit TBrowser(const QString& Scheme) : FScheme(Scheme) {
        QDesktopServices::setUrlHandler(FScheme, this, "Open");
    }
    ~TBrowser() override { QDesktopServices::unsetUrlHandler(FScheme); }

    QList<QUrl> Opened;

public slots:
    void Open(const QUrl& Url) { Opened.append(Url); }

private:
    QString FScheme;
};

} // namespace AppTest
