"""`python -m stratafile.cli` runs the command line tool, as `python -m stratafile` does."""

import sys

from . import main

sys.exit(main())
