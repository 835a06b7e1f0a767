#pragma once

#include <QString>

// The application's title: the caption of its notifications and of its message dialogs.
QString ApplicationTitle();

// A silent notification titled with the application's title.
void NotifyUser(const QString& Subtitle, const QString& Text);
