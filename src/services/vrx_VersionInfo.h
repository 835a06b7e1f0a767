#pragma once

#include <QString>

#include <cstdint>

// Which program runs and on what system: the application's version facts, the folder of its
// executable, and the operating system's facts (gathered once per process).

struct TAppDetails {
    uint16_t VersionMajor = 0;
    uint16_t VersionMinor = 0;
    uint16_t VersionRevision = 0;
    uint16_t VersionBuild = 0;
    QString Architecture;
    int Bits = 0;
    QString ProductName;
    QString Comments;
    QString CompanyName;
    QString FileDescription;
    QString LegalCopyright;
    QString LegalTrademarks;
    QString ProductVersion;
};

struct TOSDetails {
    int ProcessorCount = 0;
    double PhysicalMemoryGB = 0;
    int LongBit = 0;
    double UptimeSeconds = 0;
    QString OSVersionString;
    int OSMajor = 0;
    int OSMinor = 0;
    int OSPatch = 0;
    QString OSName;
    QString HostName;
    QString AccountName;
    QString FullUserName;
    bool Filled = false;
};

// The version facts the build wrote into the program, read afresh on every call.
void GetAppDetails(TAppDetails& AD);

// "3.0.15", with the build "3.0.15 (Build 46)".
QString AppVersionText(bool WithBuild);

// "Drovana v3.0.15", then " - " and Extra when Extra is given, then the copyright sign with
// StartYear (or StartYear to this year) and the maker when WithCopyright is set.
QString AboutVersionLine(int StartYear, const QString& Extra, bool WithCopyright, bool WithBuild);
// The same from the given facts and this year.
QString AboutVersionLineOf(const TAppDetails& AD, int StartYear, const QString& Extra, bool WithCopyright,
                           bool WithBuild, int CurrentYear);

// "x86-64 (64 bit application)", or without Verbose "x86-64 application".
QString ArchitectureText(bool Verbose);

// The folder of the running executable, ending in "/".
QString AppFolder();

// The operating system's facts. The first call gathers them; later calls only refresh the uptime.
void GetOSDetails(TOSDetails& OD);

// The name of the running system from its os-release file ("Debian GNU/Linux 12 (bookworm)").
// Without a pretty name there, the system's name and the version Major.Minor (Major 0: the
// running system's version as its os-release writes it, "22.04"); '' when no version is known
// either.
QString MacOSName(int Major, int Minor);

// The system's name, its version text and the application's architecture, those asked for, on
// lines of their own (NewLines) or separated by ", ".
QString OSDescription(bool WithName, bool WithVersionString, bool WithArch, bool NewLines);

// The width of a long in bits as getconf reports it; -1 when it cannot tell.
int GetLongBit();

// Where the os-release file is read (tests); '' puts the system's places back.
void SetOSReleasePath(const QString& Path);
// Forgets the gathered system facts (tests).
void ResetOSDetailsCache();
