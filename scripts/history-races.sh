#!/usr/bin/env bash
# Races two ibquenvale-cli alterations on one demo database, again and again,
# the second started a random moment after the first (or the other way round),
# and counts the committed alterations that left no entry in the change history.
#
#   scripts/history-races.sh PROGRAM_DIR [RUNS] [MAX_DELAY_MS]
#
# PROGRAM_DIR holds ibquenvale-cli and ibquenvale-demo (build/app). Everything
# happens in a temporary home of its own. Prints one line a run that lost an
# entry, and at the end "runs R committed C entries E lost L pending P".
set -u
dir=$(realpath "$1") runs=${2:-100} maxDelay=${3:-300}
cli=$dir/ibquenvale-cli
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share QV_HISTORY_DIR=$home/history
"$dir/ibquenvale-demo" >/dev/null || { echo "ibquenvale-demo failed"; exit 2; }
history=$QV_HISTORY_DIR/history.sqlite

# Two views that share no dependant, so both alterations may commit; each run
# gives each a text of its own.
text() {
    case $1 in
        ACTIVE_CUSTOMERS) echo "CREATE VIEW ACTIVE_CUSTOMERS (ID, NAME, CITY) AS SELECT ID, NAME, CITY FROM CUSTOMERS WHERE ACTIVE = 1 AND $2 = $2" ;;
        ORDER_VIEW) echo "CREATE VIEW ORDER_VIEW (ID, CUSTOMER_ID, ORDERED, TOTAL) AS SELECT ID, CUSTOMER_ID, ORDERED, AMOUNT FROM ORDERS WHERE $2 = $2" ;;
    esac
}
done_entries() {
    if [[ -f $history ]]; then
        sqlite3 "$history" "select count(*) from alteration where coalesce(state, 'done') = 'done'" 2>/dev/null || echo 0
    else
        echo 0
    fi
}
pending_entries() {
    [[ -f $history ]] && sqlite3 "$history" "select count(*) from alteration where state = 'pending'" 2>/dev/null || echo 0
}

committed=0 lost=0
for ((run = 1; run <= runs; run++)); do
    before=$(done_entries)
    delay=$(awk -v max="$maxDelay" -v seed="$RANDOM$run" 'BEGIN { srand(seed); printf "%.3f", rand() * max / 1000 }')
    first=ACTIVE_CUSTOMERS second=ORDER_VIEW
    ((RANDOM % 2)) && first=ORDER_VIEW second=ACTIVE_CUSTOMERS
    text "$first" "$run" | "$cli" Quenvale alter "$first" - >"$home/a.out" 2>&1 &
    a=$!
    sleep "$delay"
    text "$second" "$run" | "$cli" Quenvale alter "$second" - >"$home/b.out" 2>&1 &
    b=$!
    wait $a
    statusA=$?
    wait $b
    statusB=$?
    ok=$(((statusA == 0) + (statusB == 0)))
    committed=$((committed + ok))
    got=$(($(done_entries) - before))
    if ((got < ok)); then
        lost=$((lost + ok - got))
        echo "run $run: $first then $second after ${delay}s: $ok committed, $got recorded"
    fi
done
echo "runs $runs committed $committed entries $(done_entries) lost $lost pending $(pending_entries)"
