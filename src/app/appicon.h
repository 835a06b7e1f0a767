#pragma once

#include <QIcon>

// The application's icon, drawn for every size the desktop asks for.
QIcon DrovanaAppIcon();
