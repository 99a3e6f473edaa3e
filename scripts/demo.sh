#!/usr/bin/env bash
# The README's first command: installs what is missing, builds the tool, and
# deploys the example app with it against the local platform
# (tools/localplatform, 127.0.0.1 only), printing every command and its
# output. Exit status 0 only when every step did what it should.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# A build dir configured before (by the test command, say) is reused as it is.
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# ninja's own progress shows that it is compiling: a first build takes a
# minute or two. The shell completion scripts and the man pages are built
# too, so that `cmake --install build` right after installs all of it.
echo "Building build/zvelkctl, the shell completion scripts and the man pages:"
ninja -C build zvelkctl completions man_pages
echo "Completion: 'source build/completions/zvelkctl.bash' in bash;" \
  "build/completions/_zvelkctl in a folder of \$fpath for zsh."
echo
exec /usr/bin/python3 scripts/demo.py build/zvelkctl
