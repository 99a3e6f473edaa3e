// The baseline for bench/startup.sh: a C++ program that prints one line.
#include <iostream>

int main() { std::cout << "Tolva velk command-line tool, version: 4.2\n"; }
