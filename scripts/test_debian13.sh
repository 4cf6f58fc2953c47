#!/usr/bin/env bash
# Builds the crawler and runs its unit, process and fault tests inside a
# Debian 13 root, to prove the build on the current stable release from a
# Debian 12 machine (or any Debian). Needs root.
#
# The root is made once with debootstrap, from the mirror the machine's own
# apt sources name, in CRAWLER_DEBIAN13_ROOT (default /var/tmp/crawler-debian13,
# outside the checkout) and reused when present; the project's own
# install_deps.sh installs the dependencies inside it (not the npm packages of
# the tool tests, which are not run there). The checkout's files
# are copied in afresh on each run; the build directory inside is reused.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
root="${CRAWLER_DEBIAN13_ROOT:-/var/tmp/crawler-debian13}"
jobs="${CRAWLER_JOBS:-2}"
suite=trixie

if [ "$(id -u)" -ne 0 ]; then
  echo "test_debian13.sh: needs root (debootstrap, chroot, mounts)" >&2
  exit 1
fi

# The first deb URI of the machine's sources (deb822 or one-line form).
mirror() {
  local uri=""
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    uri="$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources)"
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri="$(awk '$1 == "deb" {for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' \
      /etc/apt/sources.list)"
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}

make_root() {
  if [ -f "$root/.crawler-root-ready" ]; then
    return
  fi
  if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
  fi
  rm -rf "$root"
  mkdir -p "$root"
  debootstrap --variant=minbase "$suite" "$root" "$(mirror)"
  touch "$root/.crawler-root-ready"
}

mounted=()
mount_in() {
  local what="$1" where="$root$2"
  shift 2
  mkdir -p "$where"
  mount "$@" "$what" "$where"
  mounted=("$where" "${mounted[@]}")
}
unmount_all() {
  for m in "${mounted[@]}"; do
    umount -l "$m" 2>/dev/null || true
  done
}
trap unmount_all EXIT

make_root
mount_in proc /proc -t proc
mount_in sysfs /sys -t sysfs
mount_in /dev /dev --bind
mount_in devpts /dev/pts -t devpts
mount_in tmpfs /dev/shm -t tmpfs
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
if ! grep -qs '^127\.0\.0\.1[[:space:]].*localhost' "$root/etc/hosts"; then
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >>"$root/etc/hosts"
fi

# The tracked files of the checkout as they are in the work tree.
src="$root/work/crawler"
mkdir -p "$src"
find "$src" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
(cd "$top" && git ls-files -z --cached --others --exclude-standard |
  xargs -0 -I{} sh -c 'test -e "{}" && printf "%s\0" "{}"' | tar --null -T - -cf -) |
  tar -C "$src" -xf -

chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  CRAWLER_JOBS="$jobs" CRAWLER_NO_NPM=1 /bin/bash -euo pipefail -c '
  cd /work/crawler
  . /etc/os-release
  echo "== $PRETTY_NAME"
  bash scripts/install_deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j"$CRAWLER_JOBS"
  ctest --test-dir build -L "unit|process|faults" --output-on-failure -j"$CRAWLER_JOBS" \
    --timeout 600
'
