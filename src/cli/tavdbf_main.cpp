#include <iostream>

#include "cli/commands.h"

int main(int argc, char** argv) { return tav::cli::runTavdbf(argc, argv, std::cout, std::cerr); }
