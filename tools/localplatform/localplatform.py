#!/usr/bin/env python3
"""Runs the local velk platform (the velklocal package beside this file);
`localplatform.py --help` lists what it does."""

import sys

from velklocal.main import main

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
