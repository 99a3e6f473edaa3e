/* The start-up baseline: a C program that prints one line. */
#include <stdio.h>

int main(void) {
  puts("Tolva velk command-line tool, version: 4.2");
  return 0;
}
