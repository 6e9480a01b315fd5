#!/usr/bin/env bash
# Builds everything and starts the application; arguments go to the application.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh"
exec "$root/build/bin/tavopdf" "$@"
