#include "mainunit.h"

// The share tree. Filled in with the share list commands.

void TfmMain::RebuildShareTree(const QString& SelectGUID) {
    Q_UNUSED(SelectGUID);
}
