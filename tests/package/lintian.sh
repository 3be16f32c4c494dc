#!/usr/bin/env bash
# Lintian on the .deb of make_deb.sh: an error or a warning fails. A warning
# that is right for this package belongs in a lintian overrides file that the
# package installs, with the reason beside it.
# Usage: lintian.sh OUT_DIR
set -euo pipefail
debs=("$1"/calvorin_*.deb)
# Lintian warns when it runs as root (as make test may); that is no finding.
lintian --fail-on error,warning --display-info --show-overrides "${debs[0]}" 2>&1 |
  { grep -v 'running with root privileges is not recommended' || true; }
