# Sourced by the test, demo, release and bench scripts: which Windows build
# the runs under Wine start on this machine.
#
# Where Wine can start a 32-bit Windows program, the shipped 32-bit build
# (build/win32) runs in a 32-bit prefix, as on the field machines. Some hosts
# run no 32-bit code at all (their kernel refuses it), so neither Wine's
# 32-bit loader nor any WoW64 Wine can start there; on those the programs'
# 64-bit twin (build/win64, cmake/mingw-x86_64.cmake, never delivered) runs
# in a 64-bit prefix through the 64-bit loader. FORCE_64BIT_BED=1 takes that
# path on any host, so that both can be kept green on one machine.
#
#   bed_choose ROOT    sets BED_X64 (yes or no), BED_BUILD (the build whose
#                      programs run), BED_WHY (one line) and BED_LINE (what
#                      the end-to-end tests run on, and why)

# A real start of a 32-bit Windows program in a fresh 32-bit prefix, not a
# guess from the kernel's name. Only a definite answer holds until the next
# boot (or a change of the installed Wine), kept in build/ and asked once: the
# program ran, or the kernel refused the 32-bit loader ("Exec format error").
# Anything else (a time-out, a prefix that failed to start) says nothing about
# the machine; it is printed with its exit code and asked again next time.
# BED_PROBE_WINE names another command to start in wine's place (the tests'
# stand-ins for each outcome).
#
#   bed_runs_32bit ROOT  true only for a start that worked; sets BED_PROBE
#                        (yes, no or unknown) and BED_PROBE_WHY (for unknown)
bed_runs_32bit() {
    local root=$1 cache=$1/build/bed-32bit-probe key work status limit=300
    key="$(cat /proc/sys/kernel/random/boot_id 2>/dev/null) $(ls -l /usr/lib/wine/wine 2>/dev/null)${BED_PROBE_WINE:+ $BED_PROBE_WINE}"
    if [ -f "$cache" ] && [ "$(head -n 1 "$cache")" = "$key" ]; then
        BED_PROBE=$(sed -n 2p "$cache")
        case $BED_PROBE in yes) return 0 ;; no) return 1 ;; esac
    fi
    work=$(mktemp -d /tmp/bed-32bit-XXXXXX)
    # cmd.exe's exit code proves that the program ran, not only the loader.
    # Its messages go to a file: a wineserver left running would hold a pipe.
    WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= \
        timeout $limit "${BED_PROBE_WINE:-wine}" cmd.exe /c exit 3 >/dev/null 2>"$work/messages" </dev/null
    status=$?
    if [ $status -eq 3 ]; then
        BED_PROBE=yes
    elif grep -q "Exec format error" "$work/messages"; then
        BED_PROBE=no
    else
        BED_PROBE=unknown
        BED_PROBE_WHY="exit code $status$([ $status -eq 124 ] && echo ", timed out after $limit s")"
        { echo "bed: the 32-bit probe failed ($BED_PROBE_WHY); not kept, asked again next time"
          grep -v '^[[:space:]]*$' "$work/messages" | tail -n 3 | sed 's/^/bed:   /'; } >&2
    fi
    [ -z "${BED_PROBE_WINE:-}" ] && [ -d "$work/prefix" ] && WINEPREFIX=$work/prefix timeout 60 wineserver -k >/dev/null 2>&1
    rm -rf "$work"
    if [ "$BED_PROBE" != unknown ]; then
        mkdir -p "$root/build" && printf '%s\n%s\n' "$key" "$BED_PROBE" >"$cache"
    fi
    [ "$BED_PROBE" = yes ]
}

bed_choose() {
    local root=$1
    if [ "${FORCE_64BIT_BED:-}" = 1 ]; then
        BED_X64=yes
        BED_WHY="FORCE_64BIT_BED=1 asks for it"
    elif bed_runs_32bit "$root"; then
        BED_X64=no
        BED_WHY="this machine runs 32-bit Windows programs under Wine"
    elif [ "$BED_PROBE" = no ]; then
        BED_X64=yes
        BED_WHY="this machine runs no 32-bit code"
    else
        BED_X64=yes
        BED_WHY="whether this machine runs 32-bit code is not known, its probe failed ($BED_PROBE_WHY)"
    fi
    if [ "$BED_X64" = yes ]; then
        BED_BUILD=$root/build/win64
        BED_LINE="end to end: x86_64 build in a 64-bit prefix; $BED_WHY"
    else
        BED_BUILD=$root/build/win32
        BED_LINE="end to end: i686 build in a 32-bit prefix (and a subset under WoW64 and on the x86_64 build in 64-bit prefixes); $BED_WHY"
    fi
}
