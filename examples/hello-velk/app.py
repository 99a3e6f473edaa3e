"""A tiny velk app: answers each request line with the line in capitals."""

import sys

for line in sys.stdin:
    sys.stdout.write(line.upper())
    sys.stdout.flush()
