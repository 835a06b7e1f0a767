#pragma once

// Gives back to the system what the application holds but does not use: the drawing surfaces of
// its hidden windows (the status-bar menu's covers the screen with 500 shares), made again at
// their next paint, and the heap pages that were freed since.
void ReleaseUnusedMemory();
