#!/usr/bin/env bash
# package_test.sh BUILD_DIR SCRATCH VERSION
# Makes the Debian package of the built tree with cpack, checks its dependencies and files,
# unpacks it into a scratch root (dpkg -x) and runs the installed programs.
set -euo pipefail
build=$1 scratch=$2 version=$3

for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
rm -rf "$scratch"
mkdir -p "$scratch/out" "$scratch/root"

if ! (cd "$scratch/out" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1); then
  cat "$scratch/out/cpack.log"
  exit 1
fi
deb=$(ls "$scratch"/out/vesper_"$version"_*.deb)
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for need in libqt6widgets6 libqt6gui6 libqt6core6 zlib1g qt6-translations-l10n fonts-wqy-microhei; do
  grep -q "$need" <<<"$depends" || { echo "the package does not depend on $need"; exit 1; }
done

dpkg -x "$deb" "$scratch/root"
usr=$scratch/root/usr
for file in bin/vesper bin/vesper-cli \
            share/applications/org.vesper.Vesper.desktop share/metainfo/org.vesper.Vesper.metainfo.xml \
            share/mime/packages/vesper.xml share/man/man1/vesper-cli.1 \
            share/icons/hicolor/scalable/apps/vesper.svg share/icons/hicolor/16x16/apps/vesper.png \
            share/icons/hicolor/48x48/apps/vesper.png share/icons/hicolor/256x256/apps/vesper.png; do
  [ -s "$usr/$file" ] || { echo "the package lacks $file"; exit 1; }
done
grep -q "extract-all" "$usr/share/man/man1/vesper-cli.1" || { echo "the man page lacks the subcommands"; exit 1; }

cli=$("$usr/bin/vesper-cli" --version)
[ "$cli" = "vesper-cli $version" ] || { echo "vesper-cli --version said: $cli"; exit 1; }
gui=$("$usr/bin/vesper" --version)
[ "$gui" = "Vesper $version" ] || { echo "vesper --version said: $gui"; exit 1; }
"$usr/bin/vesper" --help | grep -q "vesper" || { echo "vesper --help printed no usage"; exit 1; }
echo "installed vesper-cli and vesper run: $cli, $gui"
rm -rf "$scratch"  # the package and its unpacked tree are large; a failure leaves them to look at
