# Sourced by scripts/run and scripts/test: installs whatever the build and the tests need and is
# missing, so a fresh Debian machine needs nothing else.
SORREL_PACKAGES=(
  cmake g++ ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qtbase5-dev libqt5test5
  python3 imagemagick netpbm sox pngcheck fonts-dejavu-core locales libjpeg-turbo-progs
  fonts-urw-base35 python3-pil xvfb xauth libpcre2-dev lua5.4 ruby time
)

sorrel_install_missing() {
  local missing=()
  local p
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  for p in "${SORREL_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing the missing packages (apt-get, quiet; minutes on a fresh machine): ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
  # A comma-decimal locale, so the tests can show number text does not follow the process locale.
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    echo "Making the de_DE.UTF-8 locale"
    $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true
  fi
}

# Compiler caches are shared between clones: paths inside the tree are hashed relative to it.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# Its output is kept quiet (errors still show), so it says what it is doing first: a fresh
# configure takes a minute or more on a busy machine.
sorrel_configure() { # <build-dir> <extra cmake args...>
  local dir=$1; shift
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  echo "Configuring $dir (cmake)"
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
}

sorrel_build() { # <build-dir> <extra cmake --build args...>
  local dir=$1; shift
  echo "Building in $dir (a fresh build takes minutes)"
  cmake --build "$dir" "$@"
}
