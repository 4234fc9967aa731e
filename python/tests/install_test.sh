#!/bin/sh
# The module installed with the programs below /usr/local lands in the
# folder that Debian's python3 searches there, and imports from it; the
# programs land on the path. The install is staged (DESTDIR) so that the
# machine's own /usr/local is left alone.
#   sh python/tests/install_test.sh BUILD_TREE
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr/local >/dev/null
module=$(cd "$stage" && find usr/local -name 'meters.cpython-*.so')
[ -n "$module" ] || { echo "no module installed below /usr/local" >&2; exit 1; }
folder=/$(dirname "$module")
/usr/bin/python3 -c "import sys; sys.exit(0 if '$folder' in sys.path else 1)" ||
  { echo "Debian's python3 does not search $folder" >&2; exit 1; }
cd / && PYTHONPATH=$stage$folder /usr/bin/python3 -c "import meters; assert meters.__file__.startswith('$stage$folder')"
for program in gridmeter curvemeter regionmeter sweepmeter meterinfo; do
  [ -x "$stage/usr/local/bin/$program" ] || { echo "no $program in /usr/local/bin" >&2; exit 1; }
done
