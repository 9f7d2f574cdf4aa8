# Sourced by test.sh and run.sh: installs the Debian packages the build needs,
# only those that are missing (apt-get update, then apt-get install -y).
QOR_PACKAGES=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev
  libfreetype-dev fonts-dejavu-core
  libfftw3-dev
  libsndfile1-dev
  clang libclang-rt-14-dev lld
  python3-numpy python3-scipy
  xvfb libx11-dev libxext-dev libxtst-dev libxrandr-dev libx11-data
  openbox
  locales
)

qor_install_packages() {
  local missing=() p
  for p in "${QOR_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
}
