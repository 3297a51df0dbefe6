#pragma once

// What differs between the platforms for the commands that run without the window
// (--verify, --report, --help, --version and a refused command line).

// Makes stdout and stderr reach the console the program was started from. A Windows
// program built for the desktop has no console of its own and would print nothing
// there; output redirected to a file or a pipe stays where it goes. Elsewhere the
// streams already reach the terminal and nothing changes.
void reachStartingConsole();

// Chooses, before the application object exists, the Qt platform the report is drawn
// on: never shown, so no display is needed, and with the fonts the window's own
// export uses.
void chooseReportPlatform();
