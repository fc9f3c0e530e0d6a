#!/usr/bin/env bash
# What a user installs: `cmake --install` into a temporary prefix gives
# working programs, their manual pages and documents; `cpack -G DEB` gives a
# package with all of them whose dependencies hold no LAPACK, BLAS or Fortran
# runtime (those are linked in).
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(sed -n 's/^project(vantry VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
programs="vantry vantry-rinex vantry-rtcm vantry-report vantry-sim vantry-nats"

cmake --install "$build" --prefix "$work/prefix" > /dev/null
prefix=$work/prefix
for p in $programs; do
  [ -x "$prefix/bin/$p" ] || fail "$p not installed"
  [ "$("$prefix/bin/$p" --version)" = "$p $version" ] || fail "$p --version says '$("$prefix/bin/$p" --version)'"
  help=$("$prefix/bin/$p" --help) || fail "$p --help: exit $?"
  grep -q "^usage: $p" <<< "$help" || fail "$p --help prints no usage on standard output"
  [ -s "$prefix/share/man/man1/$p.1.gz" ] || fail "no gzipped manual page for $p"
done
[ -s "$prefix/share/doc/vantry/formats.md" ] || fail "docs not installed"
[ -s "$prefix/share/doc/vantry/copyright" ] || fail "no copyright file"

# the installed programs on the installed sample: what the build tree gives
mkdir "$work/installed" "$work/built"
(cd "$work/installed" && "$prefix/bin/vantry" 30 < "$prefix/share/doc/vantry/sample.obs" > accepted)
(cd "$work/built" && "$build/vantry" 30 < "$source/examples/sample.obs" > accepted)
[ -s "$work/installed/accepted" ] || fail "the installed vantry accepted nothing of the sample"
cmp -s "$work/installed/accepted" "$work/built/accepted" || fail "installed vantry: other output"
cmp -s "$work/installed/vantry.log" "$work/built/vantry.log" || fail "installed vantry: other log"
(cd "$work/installed" && "$prefix/bin/vantry-sim" --hours 1 | "$prefix/bin/vantry" 30 > sim.accepted &&
  "$prefix/bin/vantry-report" --log vantry.log --accepted sim.accepted > summary) || fail "installed pipeline"
grep -qi 'station' "$work/installed/summary" || fail "installed vantry-report wrote no summary"

# the manual pages format, and vantry's holds the detection table
if command -v man > /dev/null; then
  for p in $programs; do
    page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/$p.1.gz" 2> "$work/man.err") || fail "man $p"
    [ ! -s "$work/man.err" ] || fail "man $p: $(cat "$work/man.err")"
    for s in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
      grep -q "^$s" <<< "$page" || fail "man $p has no $s"
    done
  done
  page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/vantry.1.gz" 2> /dev/null)
  grep -q '30 s *default *(1000,900)' <<< "$page" || fail "man vantry lacks the detection table"
  grep -q 'VANTRY_CONFIRM' <<< "$page" || fail "man vantry lacks VANTRY_CONFIRM"
fi

# the Debian package
if command -v dpkg-deb > /dev/null && command -v dpkg-shlibdeps > /dev/null; then
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" > "$work/cpack.out" 2>&1 ||
    fail "cpack: $(tail -5 "$work/cpack.out")"
  deb=$(ls "$work/package"/vantry_"$version"_*.deb)
  dpkg-deb -c "$deb" | awk '{ print $6 }' > "$work/contents"
  for p in $programs; do
    grep -qx "./usr/bin/$p" "$work/contents" || fail "the package lacks /usr/bin/$p"
    grep -qx "./usr/share/man/man1/$p.1.gz" "$work/contents" || fail "the package lacks the page of $p"
  done
  grep -qx "./usr/share/doc/vantry/README.md" "$work/contents" || fail "the package lacks the README"
  grep -qx "./usr/share/doc/vantry/copyright" "$work/contents" || fail "the package lacks its copyright file"
  dpkg-deb -I "$deb" > "$work/info"
  for field in "Package: vantry" "Version: $version" "Maintainer: " "Description: "; do
    grep -q "^ $field" "$work/info" || fail "package field '$field' missing"
  done
  # what a Debian user notices first: the manual pages gzipped, a copyright file
  if command -v lintian > /dev/null; then
    lintian --tag-display-limit 0 "$deb" > "$work/lintian" 2>&1 || true
    if grep -q '^E: ' "$work/lintian"; then
      fail "lintian: $(grep -E '^E: ' "$work/lintian" | head -5)"
    fi
  fi
  depends=$(dpkg-deb -f "$deb" Depends)
  grep -q 'libc6' <<< "$depends" || fail "dependencies not computed: '$depends'"
  grep -q 'libnats' <<< "$depends" || fail "the NATS client is not among the dependencies: '$depends'"
  ! grep -Eq 'lapack|blas|gfortran|quadmath' <<< "$depends" || fail "LAPACK/BLAS among the dependencies: '$depends'"
fi
echo "installed and packaged vantry $version"
