#!/usr/bin/env bash
# Installs the Debian packages that building, testing, the demo and the
# benchmarks need.
# Idempotent and non-interactive: quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang-14 libclang-rt-14-dev clang-tidy-14
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libarchive-dev zlib1g-dev
  libgtest-dev googletest
  python3 python3-pytest python3-pytest-xdist
  # The local platform reads velk.yaml with it.
  python3-yaml
  # The local platform signs its image registry's tokens with it.
  python3-cryptography
  # Every Python file of the tree is checked with it.
  pyflakes3
  mandoc man-db
  # The zsh completion script is tested in a real zsh.
  zsh
  clang-format clang-14 libclang-rt-14-dev
  curl
  # Real peers of pushimage's end-to-end tests; podman also runs the local
  # platform's containers, and the static busybox makes a runnable image
  # offline for its tests.
  podman docker-registry docker.io apache2-utils busybox-static
  # The throwaway CA of the TLS end-to-end tests.
  openssl
  # The local platform's access ports are served by it.
  haproxy
  # The benchmarks (bench/run.py, bench/access.py).
  hyperfine time wrk
  # The local platform's web console is tested in a real browser, headless.
  chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: need root to install: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}" >&2
# The registry, Docker and HAProxy packages would start services (the first
# two listening on every address); the tests and the platform start their own
# on loopback. A policy that refuses every start keeps the packages from doing
# so (one already in place is left alone).
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  trap 'rm -f "$policy"' EXIT
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq </dev/null >/dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
