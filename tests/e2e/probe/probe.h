// The end-to-end driver's helper inside a Wine prefix: it reports where a
// window of that prefix lies, renders reference texts, shows a fixture window,
// and records the input that reaches a full-screen window.
#pragma once

#include <windows.h>

#include <cstdio>

// One line of key=value pairs about the top-level window of the class, or "found=0".
int ReportWindow(const char* className);

// Reads render jobs, one a line, and writes each picture as a binary PPM. 0 when all were written.
int RenderTextJobs(FILE* jobs);

// A small window that shows firstText until clicked, then copies clipboardText
// to the clipboard and shows secondText. Its exit code is FixtureExitCode.
constexpr int FixtureExitCode = 3;
int RunFixtureWindow(const char* title, const char* firstText, const char* secondText,
                     const char* clipboardText);

// A window over the primary screen (all but its last row) that records each key and mouse
// message it receives as one line of the log file (flushed at once) and takes
// the next colour at every left press; with moving, a white square keeps crossing a band near
// its top. Exits 0 when closed, 2 when it cannot start.
constexpr const char* InputProbeClass = "LumavaneInputProbe";
int RunInputProbe(const char* logPath, bool moving);

// One line: held=VK,VK,... (the virtual keys and buttons down in this prefix) cursor=X,Y.
int ReportHeldInput();

// The program's fonts by name ("body", "bold", "title", "code", "edit"); null for another name.
HFONT CreateNamedFont(const char* name);

// Draws text with the program's text rules (transparent, single line, vertically centred).
void DrawReferenceText(HDC dc, const char* text, RECT rect, int centred, COLORREF colour);
