#!/usr/bin/env bash
# Packs this build tree as the Debian package and checks it the way Debian's tools and a user
# meet it: lintian, the AppStream and launcher checks, and each program run from the unpacked
# package with nothing of the build tree in reach.
# Usage: package.sh CPACK CPACK_CONFIG WORK_DIR
set -uo pipefail
cpack=$1 config=$2 work=$3
# The programs a user gets; a tool of the build or of the tests that slips in fails here too.
programs=(VAVEZuzOdudivu VAVEZuzOdudivu-clean VAVEZuzOdudivu-workgroup)

rm -rf "$work" && mkdir -p "$work"
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# Packed under the tightest umask, so that the package's modes are its own, never the packer's.
if ! (umask 077 && "$cpack" --config "$config" -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
shopt -s nullglob
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "FAIL: expected one package in $work/out, found ${#debs[@]}" >&2
  exit 1
fi
deb=${debs[0]}
name=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
echo "package: $deb"
[ "${deb##*/}" = "${name}_${version}_${arch}.deb" ] ||
  fail "the file is named ${deb##*/}, not ${name}_${version}_${arch}.deb"

# Warnings fail as errors do: each one left is listed in docs/design.md with its reason.
lint=$(lintian --fail-on error,warning --display-info "$deb" 2>&1)
linted=$?
printf '%s\n' "$lint" | grep -v '^running with root privileges' || true
[ $linted -eq 0 ] || fail "lintian reports errors or warnings (above)"

# Only dpkg-shlibdeps writes versioned library dependencies; the one listed by hand is a font.
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
[[ $depends == *"libc6 (>="* ]] || fail "no dependencies computed from the binaries: $depends"

root=$work/root
dpkg-deb -x "$deb" "$root" || exit 1

installed=()
for program in "$root"/usr/bin/*; do installed+=("${program##*/}"); done
[ "${installed[*]}" = "${programs[*]}" ] || fail "usr/bin holds '${installed[*]}', not '${programs[*]}'"
# A bare environment: the libraries must come from the system, as on a user's machine.
for program in "${programs[@]}"; do
  [ -x "$root/usr/bin/$program" ] || continue
  out=$(env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen "$root/usr/bin/$program" --version 2>&1)
  [ "$out" = "$program $version" ] || fail "$program --version printed '$out', not '$program $version'"
done

changelog=$root/usr/share/doc/$name/changelog.gz
if [ -f "$changelog" ]; then
  logged=$(zcat "$changelog" | dpkg-parsechangelog -l - -S Version)
  [ "$logged" = "$version" ] || fail "the changelog's latest entry is $logged, the package $version"
else
  fail "no $changelog"
fi

metainfos=("$root"/usr/share/metainfo/*.metainfo.xml)
if [ ${#metainfos[@]} -ne 1 ]; then
  fail "expected one AppStream file, found ${#metainfos[@]}"
else
  id=${metainfos[0]##*/}
  id=${id%.metainfo.xml}
  released=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "${metainfos[0]}" | head -n 1)
  [ "$released" = "$version" ] || fail "the AppStream file's latest release is '$released', the package $version"
  desktop=$root/usr/share/applications/$id.desktop
  if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate refuses $desktop"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    icons=("$root"/usr/share/icons/hicolor/*/apps/"$icon".png)
    [ -n "$icon" ] && [ ${#icons[@]} -gt 0 ] || fail "the launcher's icon '$icon' is not in the package"
  else
    fail "no launcher entry $id.desktop to match the AppStream id $id"
  fi
  # The tree check also finds the launcher entry that the metadata names. The id is the
  # launcher's established name, not a reverse domain: the program has no domain to take one
  # from, so that one warning is shown as a note.
  appstreamcli validate-tree --no-net --override=cid-desktopapp-is-not-rdns=info "$root" ||
    fail "appstreamcli refuses the AppStream metadata"
fi

exit $status
