/*
 * Prints the captioned message, then, only when standard input is a terminal, waits for a line to
 * be entered.
 */
#include "platform/terminal.h"

#include <cstdio>
#include <unistd.h>

void ShowMessageOnTerminal(const char* caption, const char* text) {
    std::printf("[%s] %s\n", caption, text);
    std::fflush(stdout);
    if (!isatty(STDIN_FILENO))
        return;
    std::printf("(press Enter for OK)");
    std::fflush(stdout);
    // Discards input up to Enter or end of input, so a closed input stream also ends the wait.
    for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
    }
}
