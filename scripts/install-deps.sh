#!/bin/sh
# Installs the Debian packages the shell needs.
#   scripts/install-deps.sh          what building and running the shell need (`make run`)
#   scripts/install-deps.sh --test   that and every program the tests start beside it (`make test`)
# Run-time packages that nothing links against, so a packager must name them (also listed in
# config/app.json, package.runtime_packages, and in the README):
#   libcurl4, libsodium23             the update check and download, and its signature check:
#                                     loaded when an update is first checked, not at start
#   libarchive13                      unpacking an update's package, loaded when it is installed
#   gstreamer1.0-plugins-base, -good  WebKit's media pipeline: encodebin, audioconvert, mp4mux
#   gstreamer1.0-plugins-bad          voice input: WebKit's MediaRecorder needs transcodebin and
#                                     the AAC encoder voaacenc for its audio/mp4 recordings
#   fonts-symbola                     symbols the bundled fonts lack (⧉ and other UI glyphs)
#   fonts-noto-color-emoji            emoji in the UI (🎤 and others)
#   fonts-droid-fallback              full-width forms (＋ of "＋ New chat")
# Idempotent: packages already present are not fetched again. Runs as root or through sudo.
set -eu

usage() {
  echo "usage: $0 [--test] [--list]" >&2
  echo "  --test  also the test layers' packages: test libraries, X and Wayland test sessions, browsers" >&2
  echo "  --list  print the packages that would be needed and install nothing" >&2
  exit 2
}

with_tests=no
list_only=no
for arg in "$@"; do
  case "$arg" in
    --test) with_tests=yes ;;
    --list) list_only=yes ;;
    *) usage ;;
  esac
done

# Building the shell and its web bundle (the development backend runs on the same Node).
BUILD_PACKAGES="
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libx11-dev libxi-dev libxext-dev libxrandr-dev libxres-dev libxcomposite-dev libxfixes-dev
  zlib1g-dev libpng-dev libbrotli-dev libcurl4-openssl-dev libsodium-dev libarchive-dev
  nlohmann-json3-dev libfmt-dev
  nodejs npm
"

# Loaded by the running shell without being linked: the README's run-time table (the updater's
# network, signature and archive libraries among them), the session bus, and the certificates
# that the update check's https requests are verified against.
RUN_PACKAGES="
  dbus ca-certificates
  libcurl4 libsodium23 libarchive13
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad
  fonts-symbola
  fonts-noto-color-emoji
  fonts-droid-fallback
"

# The test layers only: unit-test libraries, X servers, window managers, panels, tray hosts and
# a notification daemon for the integration tests, another program's clipboard (xclip) and a
# GTK drag source (PyGObject) for the drop and paste tests, Chromium for the browser tests, a
# headless Wayland session with its portals, headless GNOME and KDE Plasma (each with its portal
# backend), and the programs the benchmarks compare against.
TEST_PACKAGES="
  libgtest-dev libgmock-dev libxtst-dev
  xvfb xauth x11-utils x11-xserver-utils x11-xkb-utils xdotool openbox xcompmgr xterm flameshot imagemagick trayer
  dbus-x11 python3 python3-gi python3-dbus gir1.2-glib-2.0
  chromium webkit2gtk-driver minisign openssl surf
  xfce4-panel
  dunst
  tint2
  sway xwayland xdg-desktop-portal xdg-desktop-portal-wlr pipewire wireplumber foot wtype grim
  xclip gir1.2-gtk-3.0
  gnome-shell mutter xdg-desktop-portal-gnome
  kwin-wayland xdg-desktop-portal-kde libkf5service-bin qtwayland5
"

PACKAGES="$BUILD_PACKAGES $RUN_PACKAGES"
[ "$with_tests" = yes ] && PACKAGES="$PACKAGES $TEST_PACKAGES"

if [ "$list_only" = yes ]; then
  echo $PACKAGES | tr ' ' '\n'
  exit 0
fi

missing=""
for pkg in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $pkg"
  fi
done
# Node and npm may come from elsewhere on a developer's machine; a working pair is enough.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  missing=$(echo "$missing" | tr ' ' '\n' | grep -v -x -e nodejs -e npm | tr '\n' ' ')
fi
missing=$(echo "$missing" | xargs)
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
else
  SUDO="sudo"
fi
echo "install-deps: installing $missing"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
