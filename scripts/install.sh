#!/usr/bin/env bash
# Installs what Gleamboard needs on a fresh Debian 12 machine, as root:
#   scripts/install.sh run    what building and running need (make run)
#   scripts/install.sh test   that, plus the test tools (make test; package, bench, fuzz and the
#                            other targets use what it installed)
# Idempotent: when every package is present it only checks and returns in seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-run}
[[ $mode == run || $mode == test ]] || { echo "usage: scripts/install.sh [run|test]" >&2; exit 2; }

packages=(
  # build (the core and page tests and the benchmarks are configured with every build)
  g++ cmake make pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libpng-dev
  zlib1g-dev libdeflate-dev libexpected-dev nlohmann-json3-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libkeybinder-3.0-dev libxtst-dev
  # the clipboard of Wayland compositors with data-control: the client library and the scanner
  # that turns the protocols' definitions into code
  libwayland-dev libwayland-bin
  nodejs npm ca-certificates
  # running without a display: a virtual one with a window manager and a tray
  xvfb xauth x11-utils openbox trayer
  # fonts so the page renders text under Xvfb
  fonts-dejavu-core
)
if [[ $mode == test ]]; then
  packages+=(
    # packages (make package) and their checks
    dpkg-dev file rpm lintian desktop-file-utils
    # fuzzing (make fuzz only): clang with libFuzzer and the sanitizer runtimes
    clang libclang-rt-14-dev
    # driving and reading the display: keys and clicks, the clipboard, screenshots, a compositor,
    # keyboard layouts
    xdotool xclip xcompmgr imagemagick x11-apps x11-xkb-utils
    # a terminal to paste into
    xterm
    # a private session bus, a panel that hosts StatusNotifierItem and XEmbed icons, and the
    # stand-in for the desktop portal's shortcuts service
    dbus-daemon libglib2.0-bin xfce4-panel python3-gi
    # an accessibility bus and an AT-SPI client, to hear the page as assistive technology does
    at-spi2-core gir1.2-atspi-2.0
    # the page's browser tests
    chromium
    # a headless Wayland desktop (sway with XWayland), its clipboard tools, a native window to
    # focus, a virtual keyboard, a lister of its globals, and xhost to let root into XWayland
    sway xwayland wl-clipboard weston wtype wayland-utils x11-xserver-utils
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# node and npm may come from outside Debian's packages on some machines: a working node is enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi

if ((${#missing[@]})); then
  echo "install: apt-get install ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install.
if [[ -f page/package-lock.json ]]; then
  stamp=page/node_modules/.install-stamp
  if [[ ! -f $stamp ]] || ! cmp -s page/package-lock.json "$stamp"; then
    (cd page && npm ci --no-audit --no-fund)
    cp page/package-lock.json "$stamp"
  fi
fi
