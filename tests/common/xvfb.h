#pragma once

// An X server of a test's own, and what a test reads back from it.
#include <QString>

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <sys/types.h>

// Xvfb on the first free display, started without Qt (a test may need it before its application
// object exists); stopped with the object.
class TXvfb {
public:
    TXvfb();
    ~TXvfb();
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;

    bool Running() const { return FPid > 0; }
    // '' while the server started runs, else how it ended (or why it never ran).
    QString EndReason();
    // ":N"
    QString DisplayName() const { return FDisplay; }
    QString ErrorText() const { return FError; }

private:
    pid_t FPid = -1;
    QString FDisplay;
    QString FError;
    QString FEnded;
};

xcb_atom_t InternAtom(xcb_connection_t* Connection, const char* Name);
// The first value of Window's 32-bit CARDINAL property Name; none when it is not set.
std::optional<uint32_t> ReadCardinalProperty(xcb_connection_t* Connection, xcb_window_t Window,
                                             const char* Name);
