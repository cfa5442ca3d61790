#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: when everything is present it only checks and returns; the
# package index is refreshed only when something must be installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  clang clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev libboost-json1.81-dev
  libsqlite3-dev sqlite3
  unixodbc-dev unixodbc tdsodbc freetds-bin python3-pymssql
  libzip-dev zlib1g-dev libssl-dev unzip
  python3
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The Node.js TDS client the listener's tests drive (tests/engine/clients);
# without node, npm or the network the test that needs it is skipped.
clients="$(dirname "$0")/../tests/engine/clients"
if command -v npm >/dev/null 2>&1 && [ ! -d "$clients/node_modules/tedious" ]; then
  (cd "$clients" && npm install --no-audit --no-fund --silent >/dev/null 2>&1) ||
    echo "install-deps: npm could not install tedious; its test will be skipped" >&2
fi

# playwright-core for the console's browser tests (tests/console); it drives
# the chromium package above and never downloads a browser of its own.
console_tests="$(dirname "$0")/../tests/console"
if command -v npm >/dev/null 2>&1 && [ ! -d "$console_tests/node_modules/playwright-core" ]; then
  (cd "$console_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent >/dev/null 2>&1) ||
    echo "install-deps: npm could not install playwright-core; the console's browser test will be skipped" >&2
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
