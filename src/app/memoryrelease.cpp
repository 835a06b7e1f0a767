#include "memoryrelease.h"

#include <QApplication>
#include <QBackingStore>
#include <QWidget>

#ifdef __GLIBC__
#include <malloc.h>
#endif

void ReleaseUnusedMemory() {
    for (QWidget* Window : QApplication::topLevelWidgets()) {
        if (Window->isVisible())
            continue;
        // The window's next paint sizes the surface to the window again and paints it whole.
        if (QBackingStore* Surface = Window->backingStore(); Surface && !Surface->size().isEmpty())
            Surface->resize(QSize(0, 0));
    }
#ifdef __GLIBC__
    // The allocator gives back on its own only the free space at the top of its heap; what start-up,
    // a menu or a window freed in between stays with the process until this.
    malloc_trim(0);
#endif
}
