"""python3 -m velklocal (from tools/localplatform, or with it on PYTHONPATH)."""

import sys

from .main import main

sys.exit(main(sys.argv[1:]))
