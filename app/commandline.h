#pragma once

#include <cstdio>

// The program takes no command line. "--version" and "--help" are the two
// questions a packaged program is expected to answer: the answer is printed
// to out and the caller ends with exit code 0 without opening a window.
// Returns false for anything else, which the program ignores.
bool AnswerCommandLine(int argc, const char* const* argv, std::FILE* out);
