# Installs the Debian packages the suite builds with. Sourced by run.sh and test.sh.
SUITE_PACKAGES="cmake ninja-build g++ libgtest-dev qt6-base-dev coinor-libclp-dev coinor-libcoinutils-dev zlib1g-dev libminizip-dev liblzma-dev libboost-dev libcurl4-openssl-dev libsqlite3-dev python3-pyftpdlib unzip xvfb trayer x11-apps"

suite_install_deps() {
    local missing=()
    local p
    for p in $SUITE_PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${missing[*]} (run as root to install them)" >&2
        return 1
    fi
    echo "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
