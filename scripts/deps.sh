#!/usr/bin/env bash
# Checks that the Debian packages the build needs are installed. Missing ones
# are installed where that needs no password (run as root, or `sudo -n`
# works); otherwise the script prints the one apt-get line to run and exits
# with 1, before CMake is run.
#
#   scripts/deps.sh [build|test] [package...]
#     build  what the programs and the demo need (the default)
#     test   also what the tests and the benchmarks need
#     package...  further packages to install (CI names its own tools)
#   KAVLO_DEPS=check  only check: print the apt-get line, install nothing
#   KAVLO_DEPS=skip   check nothing (a machine that is not Debian)
set -euo pipefail

# One line per package: the package, what needs it, and how the script sees
# that it is there: `cmd NAME` (a program on PATH), `pc MODULE` (pkg-config
# knows the module), `header FILE` (the C++ compiler finds the header).
#
# package             needed for  present when
PACKAGES='
g++                   build       cmd g++
cmake                 build       cmd cmake
make                  build       cmd make
pkg-config            build       cmd pkg-config
libncurses-dev        build       header ncurses.h
libgmime-3.0-dev      build       pc gmime-3.0
libicu-dev            build       pc icu-uc
libxml2-dev           build       pc libxml-2.0
libgtest-dev          test        header gtest/gtest.h
libgmock-dev          test        header gmock/gmock.h
tmux                  test        cmd tmux
'

wanted=${1:-build}
[ $# -gt 0 ] && shift
case "$wanted" in
  build | test) ;;
  *)
    echo "deps: unknown set '$wanted' (build or test)" >&2
    exit 2
    ;;
esac
[ "${KAVLO_DEPS:-}" = skip ] && exit 0

present() {
  local kind=$1 what=$2
  case "$kind" in
    cmd) command -v "$what" >/dev/null 2>&1 ;;
    pc) command -v pkg-config >/dev/null 2>&1 && pkg-config --exists "$what" 2>/dev/null ;;
    header)
      local cxx
      read -ra cxx <<<"${CXX:-g++}"  # CXX may carry a launcher, as in "ccache g++"
      command -v "${cxx[0]}" >/dev/null 2>&1 &&
        printf '#include <%s>\n' "$what" | "${cxx[@]}" -x c++ -E - >/dev/null 2>&1
      ;;
    *)
      echo "deps: unknown check '$kind' in the package table" >&2
      return 1
      ;;
  esac
}

missing_packages() {
  local package needed kind what
  while read -r package needed kind what; do
    [ -z "$package" ] && continue
    [ "$needed" = test ] && [ "$wanted" != test ] && continue
    present "$kind" "$what" || printf '%s\n' "$package"
  done <<<"$PACKAGES"
}

mapfile -t missing < <(missing_packages)
missing+=("$@")
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
can_install=0
if [ "${KAVLO_DEPS:-}" != check ]; then
  if [ "$(id -u)" -eq 0 ]; then
    can_install=1
  elif command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; then
    sudo=(sudo -n)
    can_install=1
  fi
fi

if [ $can_install -eq 0 ]; then
  line="apt-get install ${missing[*]}"
  how="Run as root:"
  if command -v sudo >/dev/null 2>&1; then
    line="sudo $line"
    how="Run:"
  fi
  printf 'deps: the build needs Debian packages that are not installed. %s\n\n    %s\n\n' "$how" "$line" >&2
  exit 1
fi

echo "deps: installing ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
mapfile -t still < <(missing_packages)
if [ ${#still[@]} -gt 0 ]; then
  echo "deps: still missing after the install: ${still[*]}" >&2
  exit 1
fi
