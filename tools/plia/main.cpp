// plia: train, run and inspect flexible patterns from the command line (see cli.h).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return plia_cli::runCommandLine(args, std::cout, std::cerr, ::isatty(2) != 0);
}
