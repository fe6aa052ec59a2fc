#!/bin/sh
# The relay benchmark; see run.py.
exec python3 "$(dirname "$0")/run.py" "$@"
