#!/usr/bin/env bash
# ibquenvale-cli's commands as a user meets them outside the program: every
# command that `ibquenvale-cli --help` lists is completed by bash and described
# in the manual page (and the completion knows no command the program lacks),
# and the completion offers what each argument takes, here on the demo database.
#   CommandLineDocumentsTest.sh CLI DEMO COMPLETION MANPAGE
set -u
cli=$(realpath "$1") demo=$(realpath "$2") completion=$3 manpage=$4
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

mapfile -t commands < <("$cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\)\( .*\)\{0,1\}$/\1/p' | sort -u)
[[ ${#commands[@]} -ge 6 ]] || fail "too few commands read from ibquenvale-cli --help: ${commands[*]}"

# The manual page describes each command in its COMMANDS section.
section=$(sed -n '/^\.SH COMMANDS/,/^\.SH /p' "$manpage")
for command in "${commands[@]}"; do
    grep -Eq "^\.BI? \"?$command( |\"|$)" <<<"$section" ||
        fail "the manual page has no entry for the command $command under COMMANDS"
done

source /usr/share/bash-completion/bash_completion || { echo "FAIL: bash-completion is not installed"; exit 1; }
source "$completion"

# The words of a command line, the last one the word being completed; prints
# what the completion offers, one a line.
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _ibquenvale_cli
    printf '%s\n' "${COMPREPLY[@]}"
}

mapfile -t completed < <(offered "$cli" db "")
for command in "${commands[@]}"; do
    printf '%s\n' "${completed[@]}" | grep -qx "$command" || fail "the completion does not offer the command $command"
done
for command in "${completed[@]}"; do
    printf '%s\n' "${commands[@]}" | grep -qx "$command" ||
        fail "the completion offers $command, which ibquenvale-cli --help does not list"
done

# A home of its own with the demo database and its alias.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
"$demo" >/dev/null || fail "ibquenvale-demo failed"
mkdir "$home/work" && cd "$home/work" && touch rename.sql notes.txt other.fdb

# Each case: what must be offered (all of it; a + stands for an escaped blank)
# and the words.
expect() {
    local want=$1
    shift
    local got
    got=$(offered "$cli" "$@" | sort)
    [[ $got == "$(tr ' ' '\n' <<<"$want" | sed 's/+/\\ /g' | sort)" ]] ||
        fail "completing [$*]: expected [$want], got [$(tr '\n' ' ' <<<"$got")]"
}
expect "Quenvale other.fdb" ""                                       # aliases and database files
expect "Quenvale" Qu
expect "Клиенты+Москвы" Quenvale show Кл                             # a view name with a blank stays one word
expect "Orders+by+city ORDER_VIEW" Quenvale deps O
expect "ACTIVE_CUSTOMERS" Quenvale check --dry-run ACT               # an option does not count as a position
expect "ACTIVE_CUSTOMERS" --charset UTF8 Quenvale alter ACT         # nor the value of --charset
expect "- notes.txt rename.sql" Quenvale alter ACTIVE_CUSTOMERS ""   # FILE: files and standard input
expect "- notes.txt rename.sql" Quenvale apply ""
expect "--dry-run" Quenvale apply rename.sql --d
expect "--dry-run" Quenvale check --d
expect "WIN1251 WIN1252" Quenvale --charset WIN
expect "" Quenvale views ""                                          # views takes no argument
expect "ACTIVE_CUSTOMERS" Quenvale history AC                        # history: a view, or show
expect "show" Quenvale history sh
expect "" Quenvale history show ""                                   # an entry's number: nothing to offer
expect "" Quenvale revert ""
expect "--dry-run" Quenvale revert 12 --d
expect "- notes.txt rename.sql" Quenvale compare --rows 5 ACTIVE_CUSTOMERS ""  # nor the value of --rows
expect "--rows" Quenvale compare ACTIVE_CUSTOMERS rename.sql --r
expect "dot json mermaid" Quenvale graph ACTIVE_CUSTOMERS --format ""
expect "--reads" Quenvale graph ACTIVE_CUSTOMERS --r

if [[ $failures -gt 0 ]]; then
    echo "$failures failed"
    exit 1
fi
echo "ibquenvale-cli's completion and manual page agree with its --help (${commands[*]})"
