#pragma once

class QWindow;

// Keeps Window on every workspace of an X11 desktop: its _NET_WM_DESKTOP is 0xFFFFFFFF. Window
// managers drop that property whenever a window is hidden, so it is set again before every show;
// a window on screen already asks the window manager directly. On Wayland (and on platforms
// without windows of their own) a client cannot choose its workspaces: the compositor places the
// window, and this returns false having done nothing.
bool ShowOnAllWorkspaces(QWindow* Window);

// True where a window can choose its workspaces (an X11 display).
bool WindowsChooseWorkspaces();
