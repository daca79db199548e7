#!/usr/bin/env bash
# Builds the release, installs it into a scratch folder and checks what lands
# there (the program, desktop entry, AppStream metadata, application icon in
# every size, the tray's state icons), validates the desktop entry and the
# metadata, and makes the Debian package, checking its dependencies and files.
# The package ends up in build/release/packages/. scripts/test.sh runs this
# after the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release

staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT

fail() {
    echo "package check: $*" >&2
    exit 1
}

# What an installation holds, relative to its prefix.
app_icon_sizes=(16 22 24 32 48 64 128 256)
expected=(
    bin/tallivo-menu
    share/applications/tallivo-menu.desktop
    share/metainfo/com.tallivo.TallivoMenu.metainfo.xml
    share/icons/hicolor/scalable/apps/tallivo-menu.svg
)
for size in "${app_icon_sizes[@]}"; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/tallivo-menu.png")
done
for state in running idle loading error; do
    expected+=("share/icons/hicolor/scalable/status/tallivo-menu-${state}-symbolic.svg")
done

# A PNG's width and height: big-endian words at bytes 16 and 20.
png_size() {
    local bytes
    bytes=($(od -An -tu1 -j16 -N8 "$1"))
    echo "$(((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]))x$(((bytes[4] << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7]))"
}

echo "== install into a scratch prefix"
prefix="$staging/usr"
cmake --install build/release --prefix "$prefix" >/dev/null
for file in "${expected[@]}"; do
    [ -s "$prefix/$file" ] || fail "the installation lacks $file"
done
[ -x "$prefix/bin/tallivo-menu" ] || fail "bin/tallivo-menu is not executable"
for size in "${app_icon_sizes[@]}"; do
    actual="$(png_size "$prefix/share/icons/hicolor/${size}x${size}/apps/tallivo-menu.png")"
    [ "$actual" = "${size}x${size}" ] || fail "the ${size}x${size} application icon is $actual"
done

echo "== validate the desktop entry and the AppStream metadata"
desktop-file-validate "$prefix/share/applications/tallivo-menu.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/com.tallivo.TallivoMenu.metainfo.xml"
# The metadata together with the desktop entry and icons it refers to.
appstreamcli validate-tree --no-net "$staging"

echo "== make the Debian package"
rm -rf build/release/packages
cpack --config build/release/CPackConfig.cmake -B build/release/packages >/dev/null
debs=(build/release/packages/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in build/release/packages"
deb="${debs[0]}"
dpkg-deb --info "$deb"

depends="$(dpkg-deb --field "$deb" Depends)"
depended_on="$(tr ',' '\n' <<<"$depends" | awk '{print $1}')"
# The libraries the program links, as dpkg-shlibdeps names their packages.
for package in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6dbus6 \
    libqt6svg6 libqcoro6core0 libqcoro6network0 libsecret-1-0 libsimdjson14 libxss1 libwayland-client0; do
    grep -qxF "$package" <<<"$depended_on" || fail "Depends lacks $package: $depends"
done

contents="$(dpkg-deb --contents "$deb" | awk '{print $NF}')"
for file in "${expected[@]}"; do
    grep -qx "./usr/$file" <<<"$contents" || fail "the package lacks /usr/$file"
done
echo "package check: $deb holds every file and depends on the linked libraries"
