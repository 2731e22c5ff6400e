// The `plia` command line: train a pattern from an arrangement description, run it over images,
// show what a model holds. Exit codes: kAllFound when every image gave a found result,
// kSomeNotFound when some did not, kInputError for a usage or input error (nothing is run then,
// or an image could not be read).
#ifndef PLIA_TOOLS_PLIA_CLI_H
#define PLIA_TOOLS_PLIA_CLI_H

#include <ostream>
#include <string>
#include <vector>

namespace plia_cli {

constexpr int kAllFound = 0;
constexpr int kSomeNotFound = 1;
constexpr int kInputError = 2;

// Runs the command line `args` (without the program name); normal output to `out`, progress,
// messages and errors to `err`. `terminal` says whether `err` is a terminal (progress bar).
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool terminal);

}  // namespace plia_cli

#endif  // PLIA_TOOLS_PLIA_CLI_H
