#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs a command and prints its peak resident memory in KiB (its exit status
is this script's). A child forked from a small process starts small, so the
figure is the command's own, not that of the program that asked."""

import resource
import subprocess
import sys

status = subprocess.run(sys.argv[1:]).returncode
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
sys.exit(status)
