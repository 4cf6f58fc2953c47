#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, and
# the npm packages the tool tests read the crawler's output with (into
# tests/tools/node_modules, from its lock file; CRAWLER_NO_NPM=1 skips them).
# Idempotent: only missing packages are installed, and the package lists are
# refreshed at most once per run, only when something has to be installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libcurl4-openssl-dev libssl-dev zlib1g-dev libpcre2-dev libdeflate-dev libidn2-dev
  librdkafka-dev kcat
  libthrift-dev thrift-compiler libprotobuf-dev protobuf-compiler
  liblog4cplus-dev libboost-dev
  libgtest-dev googletest
  clang
  publicsuffix dnsmasq-base python3 curl nodejs
  python3-chardet libopencc-data opencc
  nghttp2-proxy
  libfaketime
  logrotate
)

# Package names are the same on Debian 12 (bookworm) and 13 (trixie), both
# checked by installing this list on each. A release where one differs gets
# its names here, chosen from /etc/os-release.
. /etc/os-release
# promtool (the metrics test's checker) comes with the prometheus package on
# Debian 12 and in a package of its own from Debian 13 on.
case "${ID:-}:${VERSION_ID:-}" in
  debian:12) PACKAGES+=(prometheus) ;;
  debian:13) PACKAGES+=(promtool) ;;
  *) PACKAGES+=(promtool)
     echo "install_deps.sh: ${PRETTY_NAME:-unknown system}: only Debian 12 and 13 are known;" \
       "trying their package names" >&2 ;;
esac

with_npm=1
[ "${CRAWLER_NO_NPM:-0}" = "1" ] && with_npm=0
# A Node.js already installed (with its own npm) is used as it is.
if [ "$with_npm" = "1" ] && ! command -v npm >/dev/null; then
  PACKAGES+=(npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

tools_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/tools"
if [ "$with_npm" = "1" ] && [ ! -d "$tools_tests/node_modules/warcio" ]; then
  npm ci --prefix "$tools_tests" --no-audit --no-fund --loglevel=error
fi
