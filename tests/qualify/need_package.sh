# Sourced by the qualification's script tests: `need COMMAND PACKAGE...`
# makes COMMAND there, installing the Debian packages when run as root (one
# install at a time, as the tests run side by side), and otherwise ends the
# test as skipped (status 77) with the reason.
need() {
    local command=$1
    shift
    command -v "$command" >/dev/null 2>&1 && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: $command is missing (Debian package $*), and installing it needs root"
        exit 77
    fi
    local log
    log=$(mktemp)
    (
        flock -w 900 9 || exit 1
        command -v "$command" >/dev/null 2>&1 && exit 0
        export DEBIAN_FRONTEND=noninteractive
        apt-get install -y -q --no-install-recommends "$@" ||
            { apt-get update -q && apt-get install -y -q --no-install-recommends "$@"; }
    ) 9>/tmp/cdrwupd-test-apt.lock >"$log" 2>&1
    if ! command -v "$command" >/dev/null 2>&1; then
        echo "SKIP: $command is missing and apt-get could not install $*: $(tail -2 "$log" | tr '\n' ' ')"
        rm -f "$log"
        exit 77
    fi
    rm -f "$log"
}
