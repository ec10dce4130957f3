#!/usr/bin/env bash
# Builds the Debian package from a build tree with CPack, in a folder of its
# own, and checks it as a technician would meet it: the file list (programs,
# program image, desktop entries, icon, udev rule, manual pages, nothing
# outside /usr), the control fields and dependencies, the desktop entries
# (desktop-file-validate), the udev rule, every program's --version, and the
# first start of the unpacked workstation for a user with no data folder:
# the data folder is made and filled from share/zorv88, and nothing is
# written in the installed tree; a second start, as after an upgrade,
# replaces the program image an earlier package put there and keeps the
# user's own maintenance counter.
#   tests/package/check_package.sh BUILD_DIR VERSION [CPACK]
set -euo pipefail
build=$1
version=$2
cpack=${3:-cpack}
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
deb="$work/out/zorv88_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$work/out" >&2; echo "FAIL: no zorv88_${version}_amd64.deb" >&2; exit 1; }

# The file list.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^$' >"$work/list"
for f in /usr/bin/zorv88 /usr/bin/zorv88-tool /usr/bin/zorv88-station /usr/bin/zorv88-virtual-amp \
         /usr/share/zorv88/zorv88V2.bin /usr/share/zorv88/MANZORV.TXT \
         /usr/share/applications/zorv88.desktop /usr/share/applications/zorv88-station.desktop \
         /usr/share/icons/hicolor/scalable/apps/zorv88.svg /usr/lib/udev/rules.d/60-zorv88.rules \
         /usr/share/man/man1/zorv88.1.gz /usr/share/man/man1/zorv88-tool.1.gz \
         /usr/share/man/man1/zorv88-station.1.gz /usr/share/man/man1/zorv88-virtual-amp.1.gz \
         /usr/share/doc/zorv88/copyright /usr/share/doc/zorv88/changelog.gz /usr/share/doc/zorv88/README.Debian; do
  grep -qx "$f" "$work/list" || fail "$f missing from the package"
done
outside=$(grep -v -e '^/usr$' -e '^/usr/' "$work/list" || true)
[ -z "$outside" ] || fail "files outside /usr (left behind or clashing): $outside"

# Control fields.
[ "$(dpkg-deb -f "$deb" Package)" = zorv88 ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "Architecture: $(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed -e 's/(.*//' -e 's/ //g')
for p in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6printsupport6 libftdi1-2 \
         qt6-qpa-plugins qt6-translations-l10n fonts-liberation; do
  grep -qxF "$p" <<<"$depends_names" || fail "Depends lacks $p: $depends"
done
dpkg-deb -e "$deb" "$work/control"
for s in postinst postrm; do
  [ -x "$work/control/$s" ] || fail "$s not executable"
  sh -n "$work/control/$s" || fail "$s is no valid sh script"
done

dpkg-deb -x "$deb" "$work/root"
root="$work/root"
# Desktop entries.
for d in zorv88 zorv88-station; do
  out=$(desktop-file-validate "$root/usr/share/applications/$d.desktop" 2>&1) || fail "desktop-file-validate $d: $out"
  exec_line=$(grep '^Exec=' "$root/usr/share/applications/$d.desktop" | cut -d= -f2 | cut -d' ' -f1)
  [ -x "$root/usr/bin/$exec_line" ] || fail "$d.desktop runs $exec_line, which is not in /usr/bin"
  grep -qx 'Icon=zorv88' "$root/usr/share/applications/$d.desktop" || fail "$d.desktop has no zorv88 icon"
  for lang in pt es; do
    grep -q "^Name\[$lang\]=" "$root/usr/share/applications/$d.desktop" || fail "$d.desktop has no Name[$lang]"
  done
  grep -q '^Categories=.*MedicalSoftware;' "$root/usr/share/applications/$d.desktop" || fail "$d.desktop category"
done
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/zorv88.svg" || fail "the icon is no SVG"

# The udev rule: FTDI's ids, group plugdev, read and write for the group only.
rule=$(grep -v '^#' "$root/usr/lib/udev/rules.d/60-zorv88.rules" | grep .)
[ "$(printf '%s\n' "$rule" | wc -l)" = 1 ] || fail "udev rule: one line expected"
for want in 'SUBSYSTEM=="usb"' 'ATTR{idVendor}=="0403"' 'GROUP="plugdev"' 'MODE="0660"'; do
  [[ "$rule" == *"$want"* ]] || fail "udev rule lacks $want"
done
product=$(printf '%s\n' "$rule" | sed -n 's/.*ATTR{idProduct}=="\([^"]*\)".*/\1/p')
[ "$product" = "6001|6010|6011|6014|6015" ] || fail "udev rule's products: $product"

# Manual pages and versions.
for p in zorv88 zorv88-tool zorv88-station zorv88-virtual-amp; do
  page=$(gzip -dc "$root/usr/share/man/man1/$p.1.gz")
  grep -q "^\.TH \"\?${p^^}\"\? \"\?1\"\?" <<<"$page" || fail "$p.1: no .TH header"
  grep -q "^\.SH SYNOPSIS" <<<"$page" || fail "$p.1: no synopsis"
  grep -q "$version" <<<"$page" || fail "$p.1: no version"
  got=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$p" --version) || fail "$p --version failed"
  [ "$got" = "$p $version" ] || fail "$p --version: '$got'"
done
cmp -s "$root/usr/share/zorv88/zorv88V2.bin" "$build/zorv88V2.bin" || fail "the packaged program image differs"

# First start of the unpacked workstation for a user with no data folder,
# started from the desktop's usual folder (home), with no start folder named.
home="$work/home"
mkdir -p "$home"
touch "$work/before-start"
sleep 1
start_and_wait() {
  local log_lines=$1
  (cd "$home" && exec env -u ZORV88_ROOT -u ZORV88_AMPLIFIER -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CONFIG_HOME \
      HOME="$home" QT_QPA_PLATFORM=offscreen "$root/usr/bin/zorv88" --amplifier=virtual) >>"$work/run.log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    [ "$(grep -c 'start-up done' "$work/run.log" || true)" -gt "$log_lines" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  [ "$(grep -c 'start-up done' "$work/run.log" || true)" -gt "$log_lines" ] ||
    { cat "$work/run.log" >&2; fail "the installed workstation did not finish its start-up"; }
}
start_and_wait 0
data="$home/.local/share/zorv88/C"
[ -d "$data/ZORV88/TMP" ] || fail "no start folder with TMP in the user's data folder"
cmp -s "$data/ZORV88/zorv88V2.bin" "$root/usr/share/zorv88/zorv88V2.bin" || fail "program image not put in the start folder"
cmp -s "$data/ZORVDAT/MANZORV.TXT" "$root/usr/share/zorv88/MANZORV.TXT" || fail "maintenance counter not put in place"
[ -f "$data/ZORVDAT/ZORV88.DAT" ] || fail "no configuration written"
written=$(find "$root" -newer "$work/before-start" || true)
[ -z "$written" ] || fail "the program wrote in the installed tree: $written"
stray=$(find "$home" -mindepth 1 -maxdepth 1 ! -name .local ! -name .config ! -name .cache || true)
[ -z "$stray" ] || fail "the program wrote in the folder it was started from: $stray"
ls "$home/.local/state/zorv88/"zorv88-*.log >/dev/null 2>&1 || fail "no daily log in ~/.local/state/zorv88"

# A second start after an upgrade: the image an earlier package put there is
# replaced by the installed one; the user's own maintenance counter stays.
printf 'earlier image' >"$data/ZORV88/zorv88V2.bin"
printf 'earlier image' | sha256sum | cut -d' ' -f1 >"$data/ZORV88/.zorv88V2.bin.installed"
printf '10\n20\n5\n' >"$data/ZORVDAT/MANZORV.TXT"
start_and_wait 1
cmp -s "$data/ZORV88/zorv88V2.bin" "$root/usr/share/zorv88/zorv88V2.bin" || fail "earlier program image not replaced"
[ "$(cat "$data/ZORVDAT/MANZORV.TXT")" = "$(printf '10\n20\n5')" ] || fail "the user's maintenance counter was overwritten"

if [ "$failures" -gt 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "package $(basename "$deb"): $(wc -l <"$work/list") entries, every check passed"
