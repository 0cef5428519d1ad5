// A message box on a terminal, for the platforms that have no windows: the text on standard
// output and, when standard input is a terminal, a wait for Enter as the real box waits for OK.
#pragma once

void ShowMessageOnTerminal(const char* caption, const char* text);
