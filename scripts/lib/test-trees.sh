# The ctest run of each test tree, as CI runs it; sourced by scripts/test, scripts/sanitizers and
# scripts/stress-tests.
#   run_test_tree normal|address|thread DIR [CTEST-ARGUMENT...]

# The first report of any sanitizer fails the run.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# The bridge's fixed ports lie in the kernel's range for outgoing connections: reserve them, where
# that is allowed, so that no other test's connection takes one that a bridge test expects free.
reserve_bridge_ports() {
    local reserved=/proc/sys/net/ipv4/ip_local_reserved_ports
    [ -w "$reserved" ] || return 0
    local ports="42579-42580,35739-35740,36811-36812,39582-39583,45250-45251,46028-46029"
    local current
    current=$(cat "$reserved")
    echo "${current:+$current,}$ports" > "$reserved" 2>/dev/null || true
}

run_test_tree() {
    local kind=$1 dir=$2
    shift 2
    reserve_bridge_ports
    case $kind in
        # Most tests wait on processes, sockets and timers rather than compute: two at a time per
        # core.
        normal) ctest --test-dir "$dir" --output-on-failure -j "$((2 * $(nproc)))" --timeout 300 "$@" ;;
        # One test per core: a sanitized bridge is several times slower, and the timed tests must
        # still see it answer promptly. The installed-tree tests make a second build of the same
        # code; under the sanitizer they would double the run and find nothing the first build
        # does not.
        address) ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 300 \
            -E '^(install_tree_|InstalledLayout\.|InstalledTree\.)' "$@" ;;
        # Tests of targets not built in the thread tree register as placeholders, which are left
        # out.
        thread) ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 300 \
            -E '_NOT_BUILT$|^install_tree_' "$@" ;;
        *) echo "unknown test tree: $kind" >&2; return 2 ;;
    esac
}
